#pragma once

#include "protocol/nx4data.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <optional>

// One row of the device table: what it shows, computed once when the row is
// made, and the module behind it.
struct DeviceRow
{
    // The module the row shows, named by its key; unset for a row without
    // one (a plan's placeholder for a module not found, or a row not filled
    // yet). Whoever holds the modules looks it up there.
    std::optional<ModuleKey> module;
    // The cell texts in column order (TableColumnCount of them); none for a
    // row that shows no cells at all.
    QStringList texts;
    QColor background = Qt::white;
    QString toolTip;

    // Watch marks. A new row's texts are green and bold; a changed cell is
    // orange and bold (bit n of changedColumns for column n); the row of a
    // module that stopped answering is gray and italic, whatever its finding.
    bool isNew = false;
    bool gone = false;
    quint32 changedColumns = 0;

    // Plan: the "Plan" cell (shown once the column is switched on). A row
    // without a module is a placeholder; how it is drawn is the plan's.
    QString planText;
    QColor planForeground;
    QString planToolTip;
    // A planned module that did not answer: its cells dimmed, in italics.
    bool placeholder = false;

    // Given by the model: unique for every module it showed since the last
    // forgetModules(), the same for a module across rebuilds; 0 for a row
    // without a module.
    quint64 key = 0;
};

// The device table's data: one DeviceRow per row, in the order the rows are
// given (the view's order is the proxy's, see DeviceTableOrder). A row is
// found again by its key, never by reading cells back.
//
// Hooks for what builds on the table:
// - rebuild: setRows() (one reset);
// - watch: keyOf() names a module's row; updateRow() replaces that row in
//   place (one dataChanged, no reset), replaceModule() hands a row the new
//   key of its module (restarted, it answers with another RAND),
//   appendRows() adds rows; DeviceRow carries the marks;
// - plan: setPlanColumnShown() adds a last column "Plan" with the rows' plan
//   cells; rows without a module are placeholders; DeviceTableOrder takes a
//   row filter.
class DeviceTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // The row's key (quint64), in every cell.
    static constexpr int KeyRole = Qt::UserRole;
    // The background of the row under the mouse.
    static const QColor HighlightColour;
    static const QColor PlanBackground;
    // The watch's marks.
    static const QColor NewText;
    static const QColor ChangedBackground;
    static const QColor GoneBackground;
    static const QColor GoneText;

    explicit DeviceTableModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The whole table at once, in this order (one model reset).
    void setRows(QVector<DeviceRow> rows);
    // As setRows, handing back the rows it replaced, for the caller to free
    // where it likes.
    QVector<DeviceRow> replaceRows(QVector<DeviceRow> rows);
    // Puts a row at that index, adding empty rows (no cells) up to it.
    void setRow(int row, DeviceRow content);
    void appendRows(QVector<DeviceRow> rows);
    // Replaces the row with that key (keyOf() its module) in place, keeping
    // the key also where content names its module by a new key; false when
    // no row has it.
    bool updateRow(quint64 key, DeviceRow content);
    // The row showing the module before shows it under its key now, with
    // its row key and looks; before names no row any more.
    void replaceModule(const ModuleKey &before, const ModuleKey &now);
    // No rows.
    void clear();

    // The rows keep their texts, but no longer name a module, and the keys
    // given so far name nothing any more: for when the window lets the
    // modules go while their rows are still shown.
    void forgetModules();

    // The key the module's row has or will have.
    quint64 keyOf(const ModuleKey &module);
    // The same; 0 for none.
    quint64 keyOf(const std::optional<ModuleKey> &module);
    // The row with that key, or -1 (also for 0).
    int rowOfKey(quint64 key) const;
    const DeviceRow &rowAt(int row) const { return rows.at(row); }
    // The module the row shows; unset for none (or no such row).
    std::optional<ModuleKey> moduleAt(int row) const;
    // The text a cell shows; empty where there is none.
    QString textAt(int row, int column) const;

    // The row under the mouse, drawn in HighlightColour; -1 for none. A
    // reset forgets it; a sort does not move it to another module.
    void setHighlightedRow(int row);
    int highlightedRow() const { return highlighted; }

    // Every row's plan cells at once (fill is given each row; one
    // dataChanged), and the placeholder rows replaced by these.
    void setPlanCells(const std::function<void(DeviceRow *)> &fill,
                      QVector<DeviceRow> placeholders);
    void setPlanColumnShown(bool shown);
    bool isPlanColumnShown() const { return planColumnShown; }
    int planColumn() const;

private:
    void giveKey(DeviceRow *row);
    void rowChanged(int row);

    QVector<DeviceRow> rows;
    // Keys of the modules shown since the last forgetModules().
    QHash<ModuleKey, quint64> keysByModule;
    // Row by key, as far as it still fits (rowOfKey).
    mutable QHash<quint64, int> rowsByKey;
    quint64 lastKey = 0;
    int highlighted = -1;
    bool planColumnShown = false;
};
