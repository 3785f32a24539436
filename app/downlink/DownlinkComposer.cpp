/*
 * Turns JSON typed by the user into downlink bytes through the device's codec and hands them to
 * the downlink controller. encode() packs what the fields hold into a draft that travels with the
 * request; showDraft() gets it back with the answer, compares it with the fields, checks bytes and
 * port, and then stores it in m_draft, which is what send() publishes. Edits, and a codec rule
 * found to have changed, go through forgetDraft(), which drops the draft and disables the send
 * button. Codec answers arrive in callbacks that hold the dialog by QPointer.
 */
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
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace ambrel {
namespace {

// One "title:text" line for each text. An empty list gives an empty string, so callers can join
// several lists without testing them first.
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
      m_resultText(new QPlainTextEdit), m_portSpin(new QSpinBox), m_radioLabel(plainLabel()),
      m_problem(plainLabel()), m_sendButton(namedButton("发送", "sendComposed")) {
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
    m_portSpin->setObjectName(QStringLiteral("composerPort"));
    // 0 lies outside the ports a user may choose and stands for "no port"; showDraft() tests for
    // it when the encoder gives none either.
    m_portSpin->setRange(0, 223);
    m_portSpin->setSpecialValueText(QStringLiteral("—")); // 0: none yet
    m_portSpin->setToolTip(QStringLiteral("编码器给出的 fPort;编码器不给时,填写 1–223"));
    m_radioLabel->setObjectName(QStringLiteral("composerRadio"));
    m_problem->setObjectName(QStringLiteral("composerProblem"));
    m_problem->setWordWrap(true);
    m_sendButton->setEnabled(false);

    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("终端EUI"), m_deviceEdit);
    fields->addRow(QStringLiteral("网关EUI"), m_gatewayEdit);
    fields->addRow(QStringLiteral("解码器"), m_codecLabel);
    fields->addRow(QStringLiteral("例子"), m_examplesCombo);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_encodeButton);
    buttons->addWidget(new QLabel(QStringLiteral("端口")));
    buttons->addWidget(m_portSpin);
    buttons->addStretch();
    buttons->addWidget(m_radioLabel);
    buttons->addWidget(m_sendButton);
    // The dialog becomes the parent of the widgets through this layout, so they are deleted with
    // it.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(new QLabel(QStringLiteral("数据(JSON,即 encodeDownlink 的 input.data)")));
    layout->addWidget(m_dataEdit, 2);
    layout->addWidget(m_resultText, 1);
    layout->addWidget(m_problem);
    layout->addLayout(buttons);

    // textEdited reports the user's typing but not setText(), which is why start() calls
    // forgetDraft() itself. The codec is looked up when editing finishes, not at each key, since a
    // half-typed EUI is no device.
    connect(m_deviceEdit, &QLineEdit::textEdited, this, &DownlinkComposer::forgetDraft);
    connect(m_deviceEdit, &QLineEdit::editingFinished, this, &DownlinkComposer::findCodec);
    connect(m_gatewayEdit, &QLineEdit::textEdited, this, &DownlinkComposer::forgetDraft);
    connect(m_portSpin, &QSpinBox::valueChanged, this, &DownlinkComposer::forgetDraft);
    // activated comes from the user's choice alone, so refilling the list in findCodec() does not
    // overwrite the data. Index 0 is the prompt and carries no example. Loading an example changes
    // the data text, which drops the draft like any other edit.
    connect(m_examplesCombo, &QComboBox::activated, this, [this](int index) {
        if (index > 0) {
            m_dataEdit->setPlainText(m_examplesCombo->itemData(index).toString());
        }
    });
    connect(m_dataEdit, &QPlainTextEdit::textChanged, this, &DownlinkComposer::forgetDraft);
    connect(m_encodeButton, &QPushButton::clicked, this, &DownlinkComposer::encode);
    connect(m_sendButton, &QPushButton::clicked, this, &DownlinkComposer::send);
}

// The fields still signal while they are destroyed (the editor's text goes, the focus leaves a
// line edit), after this part of the object is gone.
DownlinkComposer::~DownlinkComposer() {
    // disconnect(this) also removes the lambda on the examples list, because it was connected with
    // this dialog as its context.
    for (QObject* field :
         std::initializer_list<QObject*>{m_deviceEdit, m_gatewayEdit, m_portSpin, m_examplesCombo,
                                         m_dataEdit, m_encodeButton, m_sendButton}) {
        field->disconnect(this);
    }
}

// A draft survives reopening on the same device and gateway: a field is rewritten, and the draft
// dropped, when the new text is neither empty nor equal to the old. The codec is looked up in
// either case, as its rule may have been edited while the dialog was hidden.
void DownlinkComposer::start(const QString& devEui, const QString& gatewayEui) {
    if (!devEui.isEmpty() && devEui != m_deviceEdit->text()) {
        m_deviceEdit->setText(devEui);
        forgetDraft();
    }
    if (!gatewayEui.isEmpty() && gatewayEui != m_gatewayEdit->text()) {
        m_gatewayEdit->setText(gatewayEui);
        forgetDraft();
    }
    showRadio();
    findCodec();
}

std::string DownlinkComposer::device() const {
    // Spaces around a pasted EUI are dropped here, so the codec lookup, the draft and the
    // comparison in showDraft() work on the same text.
    return m_deviceEdit->text().trimmed().toStdString();
}

std::string DownlinkComposer::gateway() const {
    return m_gatewayEdit->text().trimmed().toStdString();
}

void DownlinkComposer::say(const QString& text, Tone tone) {
    m_problem->setStyleSheet(tone == Tone::Bad    ? QStringLiteral("color: red")
                             : tone == Tone::Good ? QStringLiteral("color: green")
                                                  : QString());
    m_problem->setText(text);
}

// The message appears just when a draft was really lost; typing before the first encoding stays
// silent. The button is disabled either way.
void DownlinkComposer::forgetDraft() {
    if (m_draft) {
        m_draft.reset();
        say(QStringLiteral("内容已改变:请重新编码后再发送"), Tone::Neutral);
    }
    m_sendButton->setEnabled(false);
}

// The values are read from the send area at this moment, so start(), encode() and send() call this
// to bring the label up to date.
void DownlinkComposer::showRadio() {
    const int sf = m_downlinks.spreadingFactor();
    m_radioLabel->setText(QStringLiteral("%1 MHz · SF%2 · 最多 %3 字节(取自发送区)")
                              .arg(m_downlinks.frequency())
                              .arg(sf)
                              .arg(maxDownlinkPayload(sf)));
}

void DownlinkComposer::findCodec() {
    const CodecRule* rule = m_codecs.rules().scriptRuleFor(device());
    // Copied, not kept as a pointer into the rule set, so that the comparison below is by value:
    // an edited rule for the same device counts as a change and drops the draft.
    const std::optional<CodecRule> found = rule != nullptr ? std::optional(*rule) : std::nullopt;
    if (found != m_rule) {
        forgetDraft();
    }
    m_rule = found;
    // The prompt has to go back in first, as the handler of the examples list treats index 0 as no
    // choice.
    m_examplesCombo->clear();
    m_examplesCombo->addItem(QStringLiteral("(选择一个例子作为起点)"));
    if (!m_rule) {
        m_codecLabel->setText(QStringLiteral("该终端没有脚本解码器(在 工具 → 负载解码器… 中配置)"));
        return;
    }
    m_codecLabel->setText(
        fromUtf8(m_rule->packagePath.empty() ? m_rule->scriptPath : m_rule->packagePath));
    // A bare script brings no examples; they come from a codec package.
    if (m_rule->packagePath.empty()) {
        return;
    }
    // The QPointer reads null once the dialog is destroyed, so an answer that comes after that is
    // ignored. A package that fails to load leaves the list with its prompt.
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

void DownlinkComposer::encode() {
    // The old draft goes first, so a failure at any later step leaves nothing to send. The codec
    // is looked up again because its rule may have changed since the device was entered.
    forgetDraft();
    showRadio();
    findCodec();
    if (!m_rule) {
        say(m_codecLabel->text(), Tone::Bad);
        return;
    }
    const QString edited = m_dataEdit->toPlainText();
    const QByteArray text = edited.toUtf8();
    // The limit of 65536 counts UTF-8 bytes, not characters: 21845 Chinese characters of three
    // bytes make 65535 and pass, one more makes 65538 and is refused.
    if (text.size() > kMaxDataBytes) {
        say(QStringLiteral("数据过大(%1 字节,最多 %2 字节)").arg(text.size()).arg(kMaxDataBytes),
            Tone::Bad);
        return;
    }
    say(QStringLiteral("正在编码…"), Tone::Neutral);
    m_resultText->clear();
    // Disabled until the callback enables it again, so the dialog has one encoding under way at a
    // time.
    m_encodeButton->setEnabled(false);
    // Bytes and port stay empty here; showDraft() fills them in from the answer.
    Draft draft{device(), gateway(), edited, *m_rule, {}, 0};
    m_codecs.encodeDownlink(*m_rule, text.toStdString(),
                            [dialog = QPointer<DownlinkComposer>(this),
                             draft = std::move(draft)](const DownlinkEncoding& encoding) mutable {
                                if (dialog) {
                                    dialog->m_encodeButton->setEnabled(true);
                                    dialog->showDraft(encoding, std::move(draft));
                                }
                            });
}

// The outcome of an encoding, shown; it may be sent only when it succeeded for what the fields
// still hold.
void DownlinkComposer::showDraft(const DownlinkEncoding& encoding, Draft draft) {
    // The fields remain editable while the codec works, so an answer for older contents is
    // discarded. The port is not compared, because it is settled below.
    if (draft.devEui != device() || draft.gatewayEui != gateway() ||
        draft.data != m_dataEdit->toPlainText() || !m_rule || draft.rule != *m_rule) {
        say(QStringLiteral("内容已改变:请重新编码后再发送"), Tone::Neutral);
        return;
    }
    const EncodedDownlink& encoded = encoding.encoded;
    QString text;
    if (encoded.ok()) {
        text += QStringLiteral("字节(hex):%1\n字节数:%2\n端口:%3\n")
                    .arg(fromUtf8(hexText(encoded.bytes)))
                    .arg(encoded.bytes.size())
                    .arg(encoded.port != 0 ? QString::number(encoded.port)
                                           : QStringLiteral("(编码器没有给出)"));
    }
    // Added for failures as well, since errors and logs are what the user needs then.
    text += lines("错误", encoded.errors) + lines("警告", encoded.warnings) +
            lines("说明", encoded.notes) + lines("日志", encoded.logs);
    // The round trip is for information: a failed decoding is shown but does not stop the sending.
    if (encoding.decodedBack) {
        text += encoding.decodedBack->ok() ? QStringLiteral("往返解码(decodeDownlink):%1\n")
                                                 .arg(fromUtf8(encoding.decodedBack->data))
                                           : lines("往返解码失败", encoding.decodedBack->errors);
    }
    m_resultText->setPlainText(text);
    if (!encoded.ok()) {
        // front() needs a failed encoding to carry at least one error.
        say(QStringLiteral("编码失败,不能发送:") + fromUtf8(encoded.errors.front()), Tone::Bad);
        return;
    }
    if (encoded.port != 0) {
        const QSignalBlocker quiet(m_portSpin); // the encoder's port is no edit of the user's
        m_portSpin->setValue(encoded.port);
    } else if (m_portSpin->value() == 0) {
        // Filling in the port does not make this result sendable, as no draft has been stored; the
        // user has to encode again, and the port then in the field is used.
        say(QStringLiteral("编码器没有给出端口(fPort):请填写端口(1–223)后再编码"), Tone::Bad);
        return;
    }
    draft.bytes = encoded.bytes;
    draft.port = m_portSpin->value();
    // Checked against the send area's present frequency and spreading factor, before the button is
    // enabled, so that a payload that does not fit is reported now.
    BytesDownlink checked{draft.devEui, draft.gatewayEui,        draft.bytes,
                          draft.port,   m_downlinks.frequency(), m_downlinks.spreadingFactor()};
    if (const Status fits = checkBytesDownlink(checked); !fits) {
        say(QStringLiteral("不能发送:") + fromUtf8(fits.error().message), Tone::Bad);
        return;
    }
    say(QStringLiteral("可以发送:%1 字节,端口 %2%3")
            .arg(draft.bytes.size())
            .arg(draft.port)
            .arg(encoded.port == 0 ? QStringLiteral("(所填端口)") : QString()),
        Tone::Neutral);
    // The draft is moved last because the message above still reads it. This is the one place that
    // stores a draft and enables sending.
    m_draft = std::move(draft);
    m_sendButton->setEnabled(true);
}

// The draft is kept after sending, so another click sends the same bytes again. Frequency and
// spreading factor are not part of it; they are read from the send area at each click.
void DownlinkComposer::send() {
    if (!m_draft) {
        return;
    }
    showRadio();
    const Status sent =
        m_downlinks.sendBytes({m_draft->devEui, m_draft->gatewayEui, m_draft->bytes, m_draft->port,
                               m_downlinks.frequency(), m_downlinks.spreadingFactor()});
    say(sent ? QStringLiteral("已发送 %1 字节到端口 %2")
                   .arg(m_draft->bytes.size())
                   .arg(m_draft->port)
             : QStringLiteral("未发送:") + fromUtf8(sent.error().message),
        sent ? Tone::Good : Tone::Bad);
}

} // namespace ambrel
