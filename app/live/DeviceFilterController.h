#pragma once

#include <QObject>

class QPlainTextEdit;
class QRadioButton;
class QWidget;

namespace ambrel {

class DeviceFilter;

// The receive settings: "只看" or "不看" the devices of a list, applied to the connection's
// filter with 确定 (the list) or at once (the choice between the two).
class DeviceFilterController : public QObject {
    Q_OBJECT

public:
    DeviceFilterController(DeviceFilter& filter, QPlainTextEdit* devices, QRadioButton* watchOnly,
                           QWidget* owner);

    // Reads the list and the choice from the form; a list that does not parse is said in a box
    // and changes nothing.
    void apply();

private:
    DeviceFilter& m_filter;
    QPlainTextEdit* m_devices;
    QRadioButton* m_watchOnly;
    QWidget* m_owner;
};

} // namespace ambrel
