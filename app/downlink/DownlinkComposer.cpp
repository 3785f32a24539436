#include "app/downlink/DownlinkComposer.h"

#include "app/NamedWidgets.h"
#include "app/PlainText.h"
#include "app/codecs/CodecAsks.h"
#include "app/downlink/DownlinkController.h"
#include "core/Hex.h"
#include "core/QtText.h"
#include "downlink/Downlink.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ambrel {
namespace {

QString lines(const char* title, const std::vector<std::string>& texts) {
    QString out;
    for (const std::string& text : texts) {
        out += QStringLiteral("%1:%2\n").arg(QString::fromUtf8(title), fromUtf8(text));
    }
    return out;
}

} // namespace

DownlinkComposer::DownlinkComposer(CodecAsks& codecs, DownlinkController& downlinks, QWidget* owner)
    : QDialog(owner), m_codecs(codecs), m_downlinks(downlinks), m_deviceEdit(new QLineEdit),
      m_gatewayEdit(new QLineEdit), m_codecLabel(plainLabel()), m_examplesCombo(new QComboBox),
      m_dataEdit(new QPlainTextEdit), m_encodeButton(namedButton("编码", "encodeDownlink")),
      m_resultText(new QPlainTextEdit), m_radioLabel(plainLabel()), m_problem(plainLabel()),
      m_sendButton(namedButton("发送", "sendComposed")) {
    setObjectName(QStringLiteral("downlinkComposer"));
    setWindowTitle(QStringLiteral("编码下行"));
    setModal(false);
    resize(640, 560);
    m_deviceEdit->setObjectName(QStringLiteral("composerDevice"));
    m_gatewayEdit->setObjectName(QStringLiteral("composerGateway"));
    m_codecLabel->setObjectName(QStringLiteral("composerCodec"));
    m_codecLabel->setWordWrap(true);
    m_examplesCombo->setObjectName(QStringLiteral("composerExamples"));
    m_dataEdit->setObjectName(QStringLiteral("downlinkData"));
    m_dataEdit->setPlainText(QStringLiteral("{}"));
    m_resultText->setObjectName(QStringLiteral("encodeResult"));
    m_resultText->setReadOnly(true);
    m_radioLabel->setObjectName(QStringLiteral("composerRadio"));
    m_problem->setObjectName(QStringLiteral("composerProblem"));
    m_problem->setStyleSheet(QStringLiteral("color: red"));
    m_problem->setWordWrap(true);
    m_sendButton->setEnabled(false);

    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("终端EUI"), m_deviceEdit);
    fields->addRow(QStringLiteral("网关EUI"), m_gatewayEdit);
    fields->addRow(QStringLiteral("解码器"), m_codecLabel);
    fields->addRow(QStringLiteral("例子"), m_examplesCombo);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_encodeButton);
    buttons->addStretch();
    buttons->addWidget(m_radioLabel);
    buttons->addWidget(m_sendButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(new QLabel(QStringLiteral("数据(JSON,即 encodeDownlink 的 input.data)")));
    layout->addWidget(m_dataEdit, 2);
    layout->addWidget(m_resultText, 1);
    layout->addWidget(m_problem);
    layout->addLayout(buttons);

    connect(m_deviceEdit, &QLineEdit::editingFinished, this, &DownlinkComposer::findCodec);
    connect(m_examplesCombo, &QComboBox::activated, this, [this](int index) {
        if (index > 0) {
            m_dataEdit->setPlainText(m_examplesCombo->itemData(index).toString());
        }
    });
    connect(m_dataEdit, &QPlainTextEdit::textChanged, this, &DownlinkComposer::dataEdited);
    connect(m_encodeButton, &QPushButton::clicked, this, &DownlinkComposer::encode);
    connect(m_sendButton, &QPushButton::clicked, this, &DownlinkComposer::send);
}

// The fields still signal while they are destroyed (the editor's text goes, the focus leaves a
// line edit), after this part of the object is gone.
DownlinkComposer::~DownlinkComposer() {
    for (QObject* field : std::initializer_list<QObject*>{m_deviceEdit, m_examplesCombo, m_dataEdit,
                                                          m_encodeButton, m_sendButton}) {
        field->disconnect(this);
    }
}

void DownlinkComposer::start(const QString& devEui, const QString& gatewayEui) {
    if (!devEui.isEmpty()) {
        m_deviceEdit->setText(devEui);
    }
    if (!gatewayEui.isEmpty()) {
        m_gatewayEdit->setText(gatewayEui);
    }
    showRadio();
    findCodec();
}

void DownlinkComposer::showRadio() {
    const int sf = m_downlinks.spreadingFactor();
    m_radioLabel->setText(QStringLiteral("%1 MHz · SF%2 · 最多 %3 字节(取自发送区)")
                              .arg(m_downlinks.frequency())
                              .arg(sf)
                              .arg(maxDownlinkPayload(sf)));
}

void DownlinkComposer::findCodec() {
    const CodecRule* rule =
        m_codecs.rules().scriptRuleFor(m_deviceEdit->text().trimmed().toStdString());
    m_rule = rule != nullptr ? std::optional(*rule) : std::nullopt;
    m_examplesCombo->clear();
    m_examplesCombo->addItem(QStringLiteral("(选择一个例子作为起点)"));
    if (!m_rule) {
        m_codecLabel->setText(QStringLiteral("该终端没有脚本解码器(在 工具 → 负载解码器… 中配置)"));
        return;
    }
    m_codecLabel->setText(
        fromUtf8(m_rule->packagePath.empty() ? m_rule->scriptPath : m_rule->packagePath));
    if (m_rule->packagePath.empty()) {
        return;
    }
    m_codecs.importPackage(m_rule->packagePath, [dialog = QPointer<DownlinkComposer>(this)](
                                                    const Result<CodecPackage>& package) {
        if (dialog && package) {
            dialog->showExamples(*package);
        }
    });
}

void DownlinkComposer::showExamples(const CodecPackage& package) {
    for (const CodecExample& example : package.examples) {
        if (example.kind == CodecExample::Kind::DownlinkEncode) {
            m_examplesCombo->addItem(fromUtf8(example.description), fromUtf8(exampleData(example)));
        }
    }
}

void DownlinkComposer::dataEdited() {
    m_bytes.reset(); // what was encoded is not what the editor holds now
    m_sendButton->setEnabled(false);
}

void DownlinkComposer::encode() {
    showRadio();
    m_problem->clear();
    if (!m_rule) {
        m_problem->setText(m_codecLabel->text());
        return;
    }
    const QByteArray text = m_dataEdit->toPlainText().toUtf8();
    if (text.size() > kMaxDataBytes) {
        m_problem->setText(
            QStringLiteral("数据过大(%1 字节,最多 %2 字节)").arg(text.size()).arg(kMaxDataBytes));
        return;
    }
    m_resultText->setPlainText(QStringLiteral("正在编码…"));
    m_encodeButton->setEnabled(false);
    m_codecs.encodeDownlink(
        *m_rule, text.toStdString(),
        [dialog = QPointer<DownlinkComposer>(this), text](const DownlinkEncoding& draft) {
            if (!dialog) {
                return;
            }
            dialog->m_encodeButton->setEnabled(true);
            // Shown for the text it was made of, not for a later edit.
            if (dialog->m_dataEdit->toPlainText().toUtf8() == text) {
                dialog->showDraft(draft);
            }
        });
}

void DownlinkComposer::showDraft(const DownlinkEncoding& draft) {
    const EncodedDownlink& encoded = draft.encoded;
    QString text;
    if (encoded.ok()) {
        text += QStringLiteral("字节(hex):%1\n字节数:%2\n端口:%3\n")
                    .arg(fromUtf8(hexText(encoded.bytes)))
                    .arg(encoded.bytes.size())
                    .arg(encoded.port);
    }
    text += lines("错误", encoded.errors) + lines("警告", encoded.warnings) +
            lines("日志", encoded.logs);
    if (draft.decodedBack) {
        text += draft.decodedBack->ok() ? QStringLiteral("往返解码(decodeDownlink):%1\n")
                                              .arg(fromUtf8(draft.decodedBack->data))
                                        : lines("往返解码失败", draft.decodedBack->errors);
    }
    m_resultText->setPlainText(text);
    if (!encoded.ok()) {
        m_problem->setText(QStringLiteral("编码失败,不能发送"));
        return;
    }
    const std::size_t limit = maxDownlinkPayload(m_downlinks.spreadingFactor());
    if (encoded.bytes.size() > limit) {
        m_problem->setText(QStringLiteral("%1 字节超过 SF%2 下行最多可带的 %3 字节")
                               .arg(encoded.bytes.size())
                               .arg(m_downlinks.spreadingFactor())
                               .arg(limit));
    }
    m_bytes = encoded.bytes;
    m_port = encoded.port;
    m_sendButton->setEnabled(true);
}

void DownlinkComposer::send() {
    if (!m_bytes) {
        return;
    }
    showRadio();
    const Status sent =
        m_downlinks.sendBytes({m_deviceEdit->text().trimmed().toStdString(),
                               m_gatewayEdit->text().trimmed().toStdString(), *m_bytes, m_port,
                               m_downlinks.frequency(), m_downlinks.spreadingFactor()});
    m_problem->setStyleSheet(sent ? QStringLiteral("color: green") : QStringLiteral("color: red"));
    m_problem->setText(
        sent ? QStringLiteral("已发送 %1 字节到端口 %2").arg(m_bytes->size()).arg(m_port)
             : QStringLiteral("未发送:") + fromUtf8(sent.error().message));
}

} // namespace ambrel
