/*
 * Passes the receive form's device list and its watch choice to the shared filter: both together
 * in apply(), the choice alone as soon as it is toggled.
 */
#include "app/live/DeviceFilterController.h"

#include "app/Boxes.h"
#include "core/QtText.h"
#include "frames/DeviceFilter.h"

#include <QPlainTextEdit>
#include <QRadioButton>

namespace ambrel {

DeviceFilterController::DeviceFilterController(DeviceFilter& filter, QPlainTextEdit* devices,
                                               QRadioButton* watchOnly, QWidget* owner)
    : m_filter(filter), m_devices(devices), m_watchOnly(watchOnly), m_owner(owner) {
    // toggled also fires when this button is switched off, so one connection covers both
    // directions of the choice.
    connect(m_watchOnly, &QRadioButton::toggled, this,
            [this](bool checked) { m_filter.setWatchOnly(checked); });
}

void DeviceFilterController::apply() {
    const Status applied =
        m_filter.setDeviceList(m_devices->toPlainText().toStdString(), m_watchOnly->isChecked());
    if (!applied) {
        showErrorBox(m_owner, fromUtf8(applied.error().message));
    }
}

} // namespace ambrel
