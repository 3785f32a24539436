/*
 * Shows the guide kept in the program's resources, in a top-level window even when it has an
 * owner. The Markdown is read once, at construction; if it cannot be opened, the window stays
 * blank.
 */
#include "app/HelpWindow.h"

#include <QFile>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace ambrel {

HelpWindow::HelpWindow(QWidget* owner) : QWidget(owner, Qt::Window), m_browser(new QTextBrowser) {
    setWindowTitle(QStringLiteral("使用说明"));
    setObjectName(QStringLiteral("helpWindow"));
    m_browser->setObjectName(QStringLiteral("helpText"));
    m_browser->setOpenExternalLinks(false);
    // Relative names in the guide, such as its images, are looked up here.
    m_browser->setSearchPaths({QStringLiteral(":/help")});
    QFile guide(QStringLiteral(":/help/README.zh-CN.md"));
    if (guide.open(QIODevice::ReadOnly)) {
        m_browser->setMarkdown(QString::fromUtf8(guide.readAll()));
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_browser);
    resize(900, 700);
}

QString HelpWindow::text() const {
    return m_browser->toPlainText();
}

} // namespace ambrel
