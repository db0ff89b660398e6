// The program's pictures, drawn at run time: no image files to ship or lose.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace drv::app::gui {

QIcon programIcon();  // window and tray title
QIcon startIcon();    // menu entry "Servisi &Başlat"; the tray shows it while the service runs
QIcon stopIcon();     // menu entry "Servisi &Durdur"; the tray shows it while the service is stopped
QPixmap sidePicture(int size);

}  // namespace drv::app::gui
