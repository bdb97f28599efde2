// Compiled only to make the precompiled headers of the targets that hold them (see Quorvel.cmake).
int main() { return 0; }
