#pragma once

#include "stats/DecodedSeries.h"

#include <QWidget>
#include <set>
#include <string>

class QChartView;
class QDateTimeAxis;
class QTreeWidget;
class QTreeWidgetItem;
class QValueAxis;

namespace ambrel {

// The values a device's payloads decoded to, over time: a tree of its numeric fields
// ("gps_1" › "latitude") with check boxes, and a line per checked field. Fields whose values
// differ widely in size go on a second axis.
class DecodedChart : public QWidget {
    Q_OBJECT

public:
    explicit DecodedChart(QWidget* parent = nullptr);

    // The device's fields (none: no device, or nothing decoded); the fields checked stay
    // checked while the device stays the same. A device's first field is checked when its
    // fields are first shown, so a chosen device shows a line at once.
    void showDevice(const std::string& devEui, const DecodedSeries::Fields* fields);
    // Checks the field of this path.
    void check(const std::string& path);

private:
    void rebuildTree();
    void drawChecked();
    QTreeWidgetItem* itemFor(const std::string& path);

    std::string m_device;
    const DecodedSeries::Fields* m_fields = nullptr;
    std::set<std::string> m_checked;
    QTreeWidget* m_tree;
    QChartView* m_chartView;
    QDateTimeAxis* m_timeAxis;
    QValueAxis* m_leftAxis;
    QValueAxis* m_rightAxis;
    bool m_filling = false;
    bool m_firstChecked = false; // for m_device
};

} // namespace ambrel
