#include "app/mainwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    Q_UNUSED(argc)
    int count = 1;
    QApplication app(count, argv);
    MainWindow window;
    window.show();
    return app.exec();
}
