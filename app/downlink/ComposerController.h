#pragma once

#include <QObject>

class QAction;
class QTableView;
class QWidget;

namespace ambrel {

class CodecAsks;
class DownlinkComposer;
class DownlinkController;
class TeskModel;

// 工具 → 编码下行…: the downlink composer, made when first asked for, started on the device and
// gateway of the table's current row when there is one.
class ComposerController : public QObject {
    Q_OBJECT

public:
    ComposerController(QAction* compose, const QTableView* table, const TeskModel& model,
                       CodecAsks& codecs, DownlinkController& downlinks, QWidget* owner);

    void showComposer();

private:
    const QTableView* m_table;
    const TeskModel& m_model;
    CodecAsks& m_codecs;
    DownlinkController& m_downlinks;
    QWidget* m_owner;
    DownlinkComposer* m_composer = nullptr; // a child of the owner
};

} // namespace ambrel
