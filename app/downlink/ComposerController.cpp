/*
 * Shows one composer dialog, made on first use and kept with the owner, and passes it the table's
 * current row when it is asked for.
 */
#include "app/downlink/ComposerController.h"

#include "app/downlink/DownlinkComposer.h"
#include "core/QtText.h"
#include "frames/TeskModel.h"

#include <QAction>
#include <QTableView>

namespace ambrel {

ComposerController::ComposerController(QAction* compose, const QTableView* table,
                                       const TeskModel& model, CodecAsks& codecs,
                                       DownlinkController& downlinks, QWidget* owner)
    : m_table(table), m_model(model), m_codecs(codecs), m_downlinks(downlinks), m_owner(owner) {
    connect(compose, &QAction::triggered, this, &ComposerController::showComposer);
}

void ComposerController::showComposer() {
    if (m_composer == nullptr) {
        m_composer = new DownlinkComposer(m_codecs, m_downlinks, m_owner); // deleted with it
    }
    // With no current row both texts stay empty, and start() leaves a field alone when given an
    // empty text, so a device or gateway typed earlier survives.
    QString device;
    QString gateway;
    if (const QModelIndex current = m_table->currentIndex(); current.isValid()) {
        device = fromUtf8(m_model.devEui(current.row()));
        gateway = fromUtf8(m_model.gatewayId(current.row()));
    }
    m_composer->start(device, gateway);
    m_composer->show();
    m_composer->raise();
    m_composer->activateWindow();
}

} // namespace ambrel
