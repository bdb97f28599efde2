// The main of the tests on a laptop's screen set to 150 %: 1280 x 800 pixels that Qt scales by one
// and a half (QT_SCALE_FACTOR; text at 144 dpi, QT_FONT_DPI, scales the same way). What the
// windows may take of it is 853 x 533 device-independent pixels, less their frames.

#include <QDir>
#include <QFile>

#include "tests/main/shell/support/QtTestRun.h"

int main(int argc, char** argv) {
    return quorvel::test::runQtTests(argc, argv, [] {
        const QString config = QDir(QDir::tempPath()).filePath("screen.json");
        QFile file(config);
        if (file.open(QIODevice::WriteOnly)) {
            // Without the offscreen windows' 2-pixel frames: the windows leave room for a window
            // manager's as they do before one has framed them.
            file.write(R"({"windowFrameMargins": false,
                           "screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1280, "height": 800}]})");
        }
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
        qputenv("QT_SCALE_FACTOR", "1.5");
    });
}
