#pragma once

#include "plan/planfile.h"

#include <QDialog>
#include <QList>
#include <QString>

// The plan reader's errors, every one with its line, in one box: the plan
// is not opened, nothing is sent.
class PlanErrors : public QDialog
{
    Q_OBJECT

public:
    PlanErrors(QWidget *parent, const QString &path, const QList<PlanProblem> &errors);
    Q_DISABLE_COPY_MOVE(PlanErrors)
};
