#pragma once

#include <QObject>
#include <cstdint>
#include <memory>

class QModelIndex;
class QTableView;
class QWidget;

namespace ambrel {

class CodecAsks;
class FrameDetailsWindow;
class TeskModel;

// 视图 → 帧详情: follows the frame the user last made current in the table, by its arrival
// number, so it stays when new rows clear the selection and changes when the user picks
// another row; its payload is decoded on demand.
class DetailsController : public QObject {
    Q_OBJECT

public:
    DetailsController(QTableView* table, TeskModel& model, CodecAsks& codecs, QWidget* owner);
    ~DetailsController() override;

    void showWindow();
    // After "清空数据": the frame shown is gone.
    void clear();
    std::int64_t shownIndex() const { return m_index; }
    FrameDetailsWindow* window() const { return m_window.get(); }

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void onCurrentChanged(const QModelIndex& current, const QModelIndex& previous);
    void show();

    QTableView* m_table;
    TeskModel& m_model;
    CodecAsks& m_codecs;
    QWidget* m_owner;
    std::int64_t m_index = 0;     // none
    bool m_focusArriving = false; // the table is taking the focus: its current row is Qt's pick
    std::uint64_t m_request = 0;  // tells a stale decoding from the one asked last
    std::unique_ptr<FrameDetailsWindow> m_window; // made when first asked for
};

} // namespace ambrel
