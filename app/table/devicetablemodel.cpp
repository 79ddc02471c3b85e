/*
 * Holds the rows of a device table for a Qt view and answers its roles from each DeviceRow: texts,
 * colours, fonts, tool tips and the row's key. Rows come whole (replaceRows), singly by index
 * (setRow), appended, or updated by key (updateRow). Every row is given a key through
 * keysByModule, so a module keeps its number across replacements, and a row without a module gets
 * 0. rowOfKey finds rows through a cached index that is rebuilt when stale. When shown, the Plan
 * column comes after the last table column, and setPlanCells replaces the placeholder rows on each
 * call.
 */
#include "app/table/devicetablemodel.h"

#include "engine/tablerow.h"

#include <QBrush>
#include <QFont>

#include <utility>

namespace {

// Only headerData asks this, so it sets the header's alignment and not the cells'; columns 2 and 8
// and above are centred.
bool isLeftAligned(int column)
{
    // As the form designed the header: the address columns read from the
    // left, the rest centred.
    switch (column) {
    case 0:
    case 1:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
        return true;
    default:
        return false;
    }
}

} // namespace

const QColor DeviceTableModel::HighlightColour(110, 197, 233);
const QColor DeviceTableModel::PlanBackground(Qt::white);
const QColor DeviceTableModel::NewText(0, 120, 0);
const QColor DeviceTableModel::ChangedBackground(255, 200, 130);
const QColor DeviceTableModel::GoneBackground(235, 235, 235);
const QColor DeviceTableModel::GoneText(140, 140, 140);

DeviceTableModel::DeviceTableModel(QObject *parent)
    : QAbstractTableModel(parent)
{ }

int DeviceTableModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat: an index with a parent has no rows beneath it.
    return parent.isValid() ? 0 : rows.size();
}

int DeviceTableModel::columnCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    // The Plan column is always the last one, at index TableColumnCount.
    return planColumnShown ? TableColumnCount + 1 : TableColumnCount;
}

QVariant DeviceTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows.size())
        return {};
    const DeviceRow &row = rows.at(index.row());
    // A row never filled shows no cells at all, so that it sorts last
    // either way.
    if (row.texts.isEmpty() && row.planText.isEmpty())
        return {};
    const bool plan = index.column() == planColumn();
    // changedColumns is a bit mask with bit n for column n; for example, a mask of 8 marks column
    // 3. Columns from 32 on never count as changed, which keeps the shift inside the 32 bits.
    const bool changed
        = !plan && index.column() < 32 && (row.changedColumns & (1u << index.column())) != 0;
    switch (role) {
    case Qt::DisplayRole:
        return plan ? row.planText : row.texts.value(index.column());
    case Qt::BackgroundRole:
        // Background priority: highlight, then gone, then the Plan ground, then a changed cell,
        // then the row's own colour.
        if (index.row() == highlighted)
            return QBrush(HighlightColour);
        if (row.gone)
            return QBrush(GoneBackground);
        // The verdict's colour has to read on a red or yellow row: the Plan
        // cell keeps a plain ground, the module's own cells its diagnosis.
        if (plan)
            return QBrush(PlanBackground);
        return QBrush(changed ? ChangedBackground : row.background);
    case Qt::ForegroundRole:
        // A placeholder's own cells are greyed, but its Plan cell keeps the new or plan colour.
        if (row.gone || (row.placeholder && !plan))
            return QBrush(GoneText);
        if (row.isNew)
            return QBrush(NewText);
        if (plan && row.planForeground.isValid())
            return QBrush(row.planForeground);
        return {};
    case Qt::FontRole: {
        // Only what differs from the view's font: the rest is the view's.
        if (!row.isNew && !changed && !row.gone && !row.placeholder)
            return {};
        // Bold marks new rows and changed cells, and italic marks gone rows and placeholders. A
        // changed cell on a gone row is both.
        QFont font;
        font.setBold(row.isNew || changed);
        font.setItalic(row.gone || row.placeholder);
        return font;
    }
    case Qt::ToolTipRole:
        return plan ? row.planToolTip : row.toolTip;
    case KeyRole:
        return row.key;
    default:
        return {};
    }
}

QVariant DeviceTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return section == planColumn() ? QStringLiteral("Plan") : tableHeaderTexts().at(section);
    if (role == Qt::TextAlignmentRole && isLeftAligned(section))
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

void DeviceTableModel::setRows(QVector<DeviceRow> content)
{
    replaceRows(std::move(content));
}

QVector<DeviceRow> DeviceTableModel::replaceRows(QVector<DeviceRow> content)
{
    beginResetModel();
    // The old rows go back to the caller. The new rows take their keys from keysByModule, so a
    // module that was listed before gets its old key again.
    QVector<DeviceRow> previous = std::exchange(rows, std::move(content));
    for (DeviceRow &row : rows)
        giveKey(&row);
    // After a reset an old row index would point at another row, so the highlight is dropped.
    highlighted = -1;
    endResetModel();
    return previous;
}

void DeviceTableModel::setRow(int row, DeviceRow content)
{
    if (row < 0)
        return;
    giveKey(&content);
    // An index past the end inserts every row up to it. For example, with 2 rows, setRow(5, …)
    // inserts rows 2 to 5, and rows 2 to 4 stay empty, which data shows as blank.
    if (row >= rows.size()) {
        beginInsertRows(QModelIndex(), rows.size(), row);
        rows.resize(row + 1);
        rows[row] = std::move(content);
        endInsertRows();
        return;
    }
    rows[row] = std::move(content);
    rowChanged(row);
}

void DeviceTableModel::appendRows(QVector<DeviceRow> content)
{
    if (content.isEmpty())
        return;
    beginInsertRows(QModelIndex(), rows.size(), rows.size() + content.size() - 1);
    for (DeviceRow &row : content) {
        giveKey(&row);
        rows.append(std::move(row));
    }
    endInsertRows();
}

bool DeviceTableModel::updateRow(quint64 key, DeviceRow content)
{
    const int row = rowOfKey(key);
    if (row < 0)
        return false;
    // The module under a new key (restarted) takes over the row's key.
    if (rows.at(row).module && rows.at(row).module != content.module)
        keysByModule.remove(*rows.at(row).module);
    if (content.module)
        keysByModule.insert(*content.module, key);
    rows[row] = std::move(content);
    rows[row].key = key;
    rowChanged(row);
    return true;
}

void DeviceTableModel::replaceModule(const ModuleKey &before, const ModuleKey &now)
{
    // An unknown module gives key 0 here, and rowOfKey(0) returns -1, so nothing changes.
    const quint64 key = keysByModule.take(before);
    const int row = rowOfKey(key);
    if (row < 0)
        return;
    rows[row].module = now;
    keysByModule.insert(now, key);
}

void DeviceTableModel::clear()
{
    setRows({});
}

void DeviceTableModel::forgetModules()
{
    // Afterwards every key is 0, so updateRow finds no row until rows are given keys again.
    // lastKey goes on counting, so later keys are not reused.
    keysByModule.clear();
    for (DeviceRow &row : rows) {
        row.module.reset();
        row.key = 0;
    }
    if (!rows.isEmpty())
        emit dataChanged(index(0, 0), index(rows.size() - 1, columnCount() - 1), {KeyRole});
}

quint64 DeviceTableModel::keyOf(const ModuleKey &module)
{
    // operator[] adds a 0 entry for an unknown module, which then gets the next number. Keys start
    // at 1, and 0 means no module.
    quint64 &key = keysByModule[module];
    if (key == 0)
        key = ++lastKey;
    return key;
}

quint64 DeviceTableModel::keyOf(const std::optional<ModuleKey> &module)
{
    return module ? keyOf(*module) : 0;
}

int DeviceTableModel::rowOfKey(quint64 key) const
{
    if (key == 0)
        return -1;
    // A watch scan looks up every row by its key: a walk through the rows
    // each time made its update quadratic in the plant's size. The index is
    // made again whenever it no longer fits (rows came, went or moved).
    int row = rowsByKey.value(key, -1);
    // A cache hit counts only if the cached row still carries this key; otherwise the whole index
    // is rebuilt.
    if (row >= 0 && row < rows.size() && rows.at(row).key == key)
        return row;
    rowsByKey.clear();
    rowsByKey.reserve(rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        if (rows.at(i).key != 0)
            rowsByKey.insert(rows.at(i).key, i);
    }
    return rowsByKey.value(key, -1);
}

std::optional<ModuleKey> DeviceTableModel::moduleAt(int row) const
{
    return row >= 0 && row < rows.size() ? rows.at(row).module : std::nullopt;
}

// Goes through data's display role, so an unfilled row gives an empty string and the Plan column
// gives planText.
QString DeviceTableModel::textAt(int row, int column) const
{
    return data(index(row, column)).toString();
}

void DeviceTableModel::setHighlightedRow(int row)
{
    // A row past the end clears the highlight, and -1 means no highlighted row.
    if (row >= rows.size())
        row = -1;
    if (row == highlighted)
        return;
    const int before = highlighted;
    highlighted = row;
    if (before >= 0)
        emit dataChanged(index(before, 0), index(before, columnCount() - 1), {Qt::BackgroundRole});
    if (row >= 0)
        emit dataChanged(index(row, 0), index(row, columnCount() - 1), {Qt::BackgroundRole});
}

void DeviceTableModel::setPlanCells(const std::function<void(DeviceRow *)> &fill,
                                    QVector<DeviceRow> placeholders)
{
    // The old placeholders go, in runs from the end.
    for (int last = rows.size() - 1; last >= 0;) {
        // The walk goes from the end so that removing a run leaves the earlier indices valid. For
        // example, with rows A, B, P, P, rows 2 and 3 go in one removal.
        if (!rows.at(last).placeholder) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && rows.at(first - 1).placeholder)
            --first;
        beginRemoveRows(QModelIndex(), first, last);
        rows.remove(first, last - first + 1);
        if (highlighted >= first)
            highlighted = highlighted > last ? highlighted - (last - first + 1) : -1;
        endRemoveRows();
        last = first - 1;
    }
    // fill sees only the remaining real rows. The new placeholders are added after it runs and
    // never pass through fill.
    for (DeviceRow &row : rows)
        fill(&row);
    if (!rows.isEmpty())
        emit dataChanged(index(0, 0), index(rows.size() - 1, columnCount() - 1));
    for (DeviceRow &row : placeholders)
        row.placeholder = true;
    appendRows(std::move(placeholders));
}

void DeviceTableModel::setPlanColumnShown(bool shown)
{
    if (shown == planColumnShown)
        return;
    if (shown) {
        // The column is inserted at TableColumnCount, the index planColumn reports while it is
        // shown.
        beginInsertColumns(QModelIndex(), TableColumnCount, TableColumnCount);
        planColumnShown = true;
        endInsertColumns();
    } else {
        beginRemoveColumns(QModelIndex(), TableColumnCount, TableColumnCount);
        planColumnShown = false;
        endRemoveColumns();
    }
}

int DeviceTableModel::planColumn() const
{
    return planColumnShown ? TableColumnCount : -1;
}

void DeviceTableModel::giveKey(DeviceRow *row)
{
    row->key = keyOf(row->module);
}

void DeviceTableModel::rowChanged(int row)
{
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}
