#pragma once

#include <QIcon>
#include <QImage>

namespace quorvel::shell {

/// The program's own icon, as the installed icon file draws it: a white shield with a green dot on
/// a dark rounded square. Drawn in code, as the desktop program carries no SVG renderer.
class AppIcon {
public:
    static QImage render(int pixelSize);
    static QIcon icon();
};

}  // namespace quorvel::shell
