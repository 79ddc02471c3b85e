#include "app/mainwindow.h"
#include "app/startup.h"
#include "app/terminationsignals.h"
#include "plan/journal.h"
#include "protocol/servicepassword.h"

#include <QApplication>
#include <QIcon>
#include <QTextCodec>

int main(int argc, char *argv[])
{
    // The user's arguments are only looked at for the service password; Qt
    // never sees them, so none of them can change its start-up options.
    Startup::ApplicationArguments applicationArguments(argc > 0 ? argv[0] : nullptr);
    QApplication app(applicationArguments.argc, applicationArguments.argv);
    // The journal of changes lives under these names, for the window and
    // voriza-cli alike.
    setApplicationIdentity();
    app.setWindowIcon(QIcon(QStringLiteral(":/Logos/Logos/nx4.ico")));
    // Before anything is logged, so that a signal sent once the log shows
    // the tool running always closes it cleanly.
    TerminationSignals termination;
    const QMetaObject::Connection closeAll = QObject::connect(
        &termination, &TerminationSignals::received, &app, &QApplication::closeAllWindows);

    // Telegrams, command-line arguments and CSV files are Latin-1.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("latin1"));
    Startup::logSystemInfo();
    if (!Startup::deviceSecretsUsable())
        return 1;
    Startup::registerFonts();

    MainWindow window;
    window.setServiceMode(false);
    if (Startup::hasServicePassword(argc, argv, serviceDigest()))
        window.setServiceMode(true);

    QObject::disconnect(closeAll);
    QObject::connect(&termination, &TerminationSignals::received, &window,
                     &MainWindow::closeOnRequest);

    window.start();
    return app.exec();
}
