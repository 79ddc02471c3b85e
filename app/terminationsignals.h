#pragma once

#include <QObject>
#include <QVector>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP (the desktop session ending, Ctrl+C in the
// terminal the tool was started from, that terminal closing) arrive as
// received() on the GUI thread, so that the tool can close its window as the
// title bar's close button does and end with status 0 instead of being cut
// off. Only one may exist. Outside Unix it never emits.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override; // the signals' default actions apply again
    Q_DISABLE_COPY_MOVE(TerminationSignals)

signals:
    void received();

private:
    QSocketNotifier *notifier = nullptr;
    QVector<int> handled;
};
