#pragma once

#include <QObject>

class QAction;
class QWidget;

namespace ambrel {

class HelpWindow;

// 帮助: 使用说明 (F1), the quick start in a window of its own made when first asked for, and
// 关于 Ambrel.
class HelpController : public QObject {
    Q_OBJECT

public:
    HelpController(QAction* manual, QAction* about, QWidget* owner);

    void showManual();
    void showAbout();

private:
    QWidget* m_owner;
    HelpWindow* m_window = nullptr; // a child of the owner
};

} // namespace ambrel
