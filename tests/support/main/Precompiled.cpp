// The program that holds the test programs' precompiled headers; it does nothing.
int main() { return 0; }
