/*
 * Lets the user pick a message format and its topic filter, and hands the choice back only once it
 * passes a check. The constructor shows the current settings, and a change of format may swap the
 * topic. OK runs the same settings() check that the caller uses to fetch the result, so the dialog
 * stays open while the topic is unusable.
 */
#include "app/connection/FeedDialog.h"

#include "app/PlainText.h"
#include "core/QtText.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace ambrel {
namespace {

// A row in the combo box is an index into this array, so the box has to be filled in this order.
constexpr FeedFormat kFormats[] = {FeedFormat::Gateway, FeedFormat::ChirpStack,
                                   FeedFormat::ThingsStack};

} // namespace

FeedDialog::FeedDialog(const FeedSettings& settings, QWidget* owner)
    : QDialog(owner), m_formatCombo(new QComboBox), m_topicEdit(new QLineEdit),
      m_noteLabel(new QLabel) {
    setWindowTitle(QStringLiteral("消息格式"));
    setObjectName(QStringLiteral("feedDialog"));
    m_formatCombo->setObjectName(QStringLiteral("feedFormat"));
    m_topicEdit->setObjectName(QStringLiteral("feedTopic"));
    m_noteLabel->setObjectName(QStringLiteral("feedNote"));
    m_noteLabel->setTextFormat(Qt::PlainText);
    m_noteLabel->setWordWrap(true);
    for (const FeedFormat format : kFormats) {
        m_formatCombo->addItem(fromUtf8(feedFormatName(format)));
        // The row just added is the last one, hence count() - 1.
        if (format == settings.format) {
            m_formatCombo->setCurrentIndex(m_formatCombo->count() - 1);
        }
    }
    m_topicEdit->setText(fromUtf8(settings.topicFilter));
    m_topicEdit->setMinimumWidth(360);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("格式"), m_formatCombo);
    form->addRow(QStringLiteral("订阅主题"), m_topicEdit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_noteLabel);
    layout->addWidget(buttons);
    m_noteLabel->setText(QStringLiteral("下次连接时生效。保存在工作目录的 Ambrel.feed.json 中;"
                                        "选网关格式且用默认主题时不保存该文件。"));

    // Connected after the box is filled, so selecting the current format above does not run
    // formatChosen().
    connect(m_formatCombo, &QComboBox::currentIndexChanged, this, &FeedDialog::formatChosen);
    connect(buttons, &QDialogButtonBox::accepted, this, &FeedDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// A topic left as the old format's own follows the new format.
void FeedDialog::formatChosen(int index) {
    const QString topic = m_topicEdit->text();
    for (const FeedFormat format : kFormats) {
        // The previous format is not known here, so the topic is compared with the default of each
        // format. A topic that matches none was edited by the user and stays.
        if (topic == fromUtf8(defaultTopicFilter(format)) || topic.isEmpty()) {
            m_topicEdit->setText(fromUtf8(defaultTopicFilter(kFormats[index])));
            return;
        }
    }
}

Result<FeedSettings> FeedDialog::settings() const {
    FeedSettings settings;
    // currentIndex() is -1 when nothing is selected; the first format then stands in.
    settings.format = kFormats[std::max(0, m_formatCombo->currentIndex())];
    settings.topicFilter = m_topicEdit->text().trimmed().toStdString();
    if (const Status filter = checkTopicFilter(settings.topicFilter); !filter) {
        return Error{"订阅主题不可用:" + filter.error().message};
    }
    return settings;
}

void FeedDialog::accept() {
    if (const Result<FeedSettings> chosen = settings(); !chosen) {
        // The reason replaces the note, and returning without QDialog::accept() keeps the dialog
        // open.
        m_noteLabel->setText(fromUtf8(chosen.error().message));
        return;
    }
    QDialog::accept();
}

} // namespace ambrel
