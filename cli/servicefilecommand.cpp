/*
 * Saves a module's service file: it resolves one target module, opens the output file through a
 * ServiceFileReceiver, connects a TCP socket to the module, and only then asks the module by
 * command to send the file. Socket data, socket errors, a silence timer and Ctrl-C all lead to the
 * one end lambda. That lambda records the exit status once and quits a local event loop. After the
 * loop, the receiver's state decides between a failure, a saved file whose connection the module
 * left open, and success.
 */
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exitstatus.h"
#include "cli/invocation.h"
#include "cli/platform.h"
#include "cli/progress.h"
#include "cli/results.h"
#include "cli/session.h"
#include "protocol/modulecommands.h"
#include "protocol/nx4data.h"
#include "protocol/servicefilereceiver.h"

#include <QCommandLineParser>
#include <QEventLoop>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>

namespace {

// The module's port for the service file; the socket connects here at the address of the module
// found by the target.
constexpr quint16 ServiceFilePort = 9802;

// Shown, followed by the receiver's own error text, when the output file can't be opened; the
// command then exits with ExitUsage before any connection is made.
const char FileErrorText[] = "Couldn't create file.\nPlease check that the Path to the File is "
                             "correct and that the file isn't in use.";

// The window's status texts for a connection that failed.
QString socketErrorText(const QTcpSocket &socket)
{
    switch (socket.error()) {
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("The host was not found. Please check the host name and port "
                              "settings.");
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("The connection was refused by the peer. Make sure the fortune "
                              "server is running, and check that the host name and port settings "
                              "are correct.");
    default:
        // Every other socket error is reported through Qt's own description of it.
        return QStringLiteral("The following error occurred: %1.").arg(socket.errorString());
    }
}

class ServiceFileCommand : public Command
{
public:
    void addArguments(QCommandLineParser &parser) override
    {
        parser.addPositionalArgument(QStringLiteral("TARGET"),
                                     QStringLiteral("The module: CPU serial number, MAC address "
                                                    "or IP-SB."));
        parser.addOption({QStringLiteral("output"),
                          QStringLiteral("The file to save it in (required; replaced only when "
                                         "the whole file arrived)."),
                          QStringLiteral("FILE")});
    }

    int run(Invocation &call) override
    {
        // Exactly one TARGET is accepted, and --output must name a file; each gap is a usage error
        // before the network is touched.
        if (call.positional().size() != 1)
            return call.usageError(QStringLiteral("service-file takes one TARGET."));
        const QString fileName = call.parser.value(QStringLiteral("output"));
        if (fileName.isEmpty())
            return call.usageError(QStringLiteral("Give the file to save it in: --output FILE."));

        InterruptWatcher interrupt;
        ModuleSnapshot *device = nullptr;
        // Any status other than ExitSuccess from the lookup is returned unchanged; device is used
        // only after a success.
        const int found = call.findTarget(call.positional().constFirst(), &device);
        if (found != ExitSuccess)
            return found;

        // While bytes are still expected, each arrival allows silenceLimit of quiet; once all
        // announced bytes are in, only closeLimit is allowed for the module to close.
        const int closeLimit = call.session().timings().transferCloseLimit;
        const int silenceLimit = call.session().timings().transferSilenceLimit;
        ServiceFileReceiver receiver;
        if (!receiver.open(fileName))
            return call.fail(ExitUsage,
                             QLatin1String(FileErrorText) + QLatin1Char('\n')
                                 + receiver.errorString());

        // Connecting first: the module may start sending as soon as it has
        // been asked, and what it sends while the request waits for its
        // answer is taken as it comes.
        QTcpSocket socket;
        // Connects straight to the module's address, past any application proxy.
        socket.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        Progress progress(call.console);
        bool asked = false;
        bool ended = false;
        int status = ExitSuccess;
        QEventLoop loop;
        QTimer silence;
        silence.setSingleShot(true);
        // Only the first call counts: a later call, including the ExitSuccess after a failed
        // finish, is ignored. A non-empty reason abandons the receiver with that text; an empty
        // one leaves the receiver's own outcome.
        const auto end = [&](int exitStatus, const QString &reason) {
            if (ended)
                return;
            ended = true;
            status = exitStatus;
            if (!reason.isEmpty())
                receiver.abandon(reason);
            loop.quit();
        };
        // Each arrival restarts the silence timer. If receive rejects the data, the socket is
        // dropped and the run ends with ExitNetwork, keeping the receiver's failure text. Progress
        // is shown only once the request has been answered.
        const auto take = [&] {
            if (ended)
                return;
            silence.start(silenceLimit);
            if (!receiver.receive(socket.readAll())) {
                socket.abort();
                end(ExitNetwork, QString());
                return;
            }
            if (asked && receiver.hasLength())
                progress.update(receiver.received(), receiver.announced());
            if (receiver.hasLength() && receiver.received() == receiver.announced())
                silence.start(closeLimit);
        };
        QObject::connect(&socket, &QTcpSocket::readyRead, &loop, take);
        QObject::connect(&socket, &QTcpSocket::disconnected, &loop, [&] {
            // What the last segment brought may still be queued.
            if (socket.bytesAvailable() > 0)
                take();
            // finish runs only if nothing ended earlier; its failure makes the result ExitNetwork,
            // and the ExitSuccess below then has no effect.
            if (!ended && !receiver.finish())
                end(ExitNetwork, QString());
            end(ExitSuccess, QString());
        });
        QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop,
                         [&](QAbstractSocket::SocketError error) {
                             // The module closing the connection is the normal end.
                             if (error != QAbstractSocket::RemoteHostClosedError) {
                                 socket.abort();
                                 end(ExitNetwork, socketErrorText(socket));
                             }
                         });
        // Set only when a timeout found the file whole and finish kept it; after the loop it turns
        // the result into the "left open" failure.
        bool leftOpen = false;
        QObject::connect(&silence, &QTimer::timeout, &loop, [&] {
            // The length said the file is whole: it is kept, but the module
            // never ended the transfer, which the user hears of.
            if (receiver.hasLength() && receiver.received() == receiver.announced()) {
                // The handlers are cut off before the abort so that no signal the abort raises can
                // reach them; finish is called once, here.
                QObject::disconnect(&socket, nullptr, &loop, nullptr);
                socket.abort();
                leftOpen = receiver.finish();
                // A kept file still ends with ExitTimeout, and a failed finish ends with
                // ExitNetwork. For example, with 1000 bytes announced and 1000 received, a timeout
                // reaches this branch.
                end(leftOpen ? ExitTimeout : ExitNetwork, QString());
                return;
            }
            // Data stopped before the announced length was reached, or no length was known: the
            // transfer is abandoned with the timeout text.
            socket.abort();
            end(ExitTimeout, QStringLiteral("Timeout occured!\nPlease try again."));
        });
        QObject::connect(&interrupt, &InterruptWatcher::interrupted, &loop, [&] {
            socket.abort();
            end(ExitRefused, QStringLiteral("Aborted: the service file was not saved."));
        });
        socket.connectToHost(device->address.ipAddress, ServiceFilePort);

        QByteArray text;
        // If the request fails, text holds the module's answer, which becomes the failure message.
        // Handlers are cut off before the abort, and the receiver is abandoned without text of its
        // own.
        const int result = call.commandsFor(device).uploadServiceFile(&text);
        if (result != CommandOk) {
            QObject::disconnect(&socket, nullptr, &loop, nullptr);
            socket.abort();
            receiver.abandon(QString());
            return call.fail(simpleResultStatus(result), QString::fromLatin1(text));
        }
        // From here on, take also reports progress.
        asked = true;
        call.console.message(QStringLiteral("File is being created, please wait"));
        if (receiver.hasLength())
            progress.update(receiver.received(), receiver.announced());
        // The whole file may have come while the request waited for its
        // answer: then only the module's close is still awaited.
        const bool whole = receiver.hasLength() && receiver.received() == receiver.announced();
        silence.start(whole ? closeLimit : silenceLimit);
        // Catches an interrupt the handler has not already acted on; if it has, end ignores this
        // call.
        if (interrupt.isInterrupted())
            end(ExitRefused, QStringLiteral("Aborted: the service file was not saved."));
        // Handlers may already have ended the run while the request waited. A quit issued before
        // exec would not stop a later exec, so the loop is entered only if nothing has ended yet.
        if (!ended)
            loop.exec();
        progress.finish();

        if (receiver.state() != ServiceFileReceiver::State::Complete) {
            if (receiver.state() != ServiceFileReceiver::State::Failed)
                receiver.abandon(QStringLiteral("Transfer failed."));
            // Any state other than Complete is a failure. An end status still at ExitSuccess
            // becomes ExitNetwork, so a file that was not completed is never reported as success.
            return call.fail(status == ExitSuccess ? ExitNetwork : status, receiver.failureText());
        }
        if (leftOpen)
            return call.fail(ExitTimeout,
                             QStringLiteral("Received %1 Bytes from %1 Bytes. The file is saved, "
                                            "but the module did not close the connection.")
                                 .arg(receiver.received()));
        call.console.message(QStringLiteral("Transfer finished. Client disconnected"));
        return ExitSuccess;
    }
};

} // namespace

// Creates the command behind "service-file".
std::unique_ptr<Command> makeServiceFileCommand()
{
    return std::make_unique<ServiceFileCommand>();
}
