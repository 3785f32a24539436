/*
 * Shows a Markdown guide from the program's resources in a text browser. The constructor loads the
 * text and then has fitImages() rewrite the image formats in the finished document.
 */
#include "app/help/HelpWindow.h"

#include <QFile>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>
#include <QVBoxLayout>

namespace ambrel {

HelpWindow::HelpWindow(QWidget* owner) : QWidget(owner, Qt::Window), m_browser(new QTextBrowser) {
    setWindowTitle(QStringLiteral("使用说明"));
    setObjectName(QStringLiteral("helpWindow"));
    m_browser->setObjectName(QStringLiteral("helpText"));
    m_browser->setOpenExternalLinks(false);
    // Relative image names in the guide are looked up under this resource path, so it is set
    // before the text is loaded.
    m_browser->setSearchPaths({QStringLiteral(":/help")});
    QFile guide(QStringLiteral(":/help/README.zh-CN.md"));
    // If the resource cannot be opened, the window still appears, with an empty page.
    if (guide.open(QIODevice::ReadOnly)) {
        m_browser->setMarkdown(QString::fromUtf8(guide.readAll()));
        // Has to follow setMarkdown(), which replaces the document and its formats.
        fitImages(kImageWidth);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_browser);
    resize(900, 700);
}

// The screenshots are shown at a width that fits the window, not at their own.
void HelpWindow::fitImages(int width) {
    QTextCursor cursor(m_browser->document());
    for (QTextBlock block = m_browser->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat()) {
                continue;
            }
            QTextImageFormat image = fragment.charFormat().toImageFormat();
            image.setWidth(width);
            cursor.setPosition(fragment.position());
            // Moving with KeepAnchor selects exactly this fragment, so the new format reaches the
            // image and not the text around it.
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(image);
        }
    }
}

QString HelpWindow::text() const {
    return m_browser->toPlainText();
}

} // namespace ambrel
