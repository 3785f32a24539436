#pragma once

#include <QWidget>

class QTextBrowser;

namespace ambrel {

// 帮助 → 使用说明: the Chinese quick start with its screenshots, from the program's own
// resources, so it is there without the network and wherever the program is installed.
class HelpWindow : public QWidget {
    Q_OBJECT

public:
    explicit HelpWindow(QWidget* owner);

    QString text() const;

private:
    static constexpr int kImageWidth = 820;
    void fitImages(int width);

    QTextBrowser* m_browser;
};

} // namespace ambrel
