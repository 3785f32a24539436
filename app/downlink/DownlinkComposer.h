#pragma once

#include "codecs/CodecPackage.h"
#include "codecs/DownlinkEncoding.h"

#include <QDialog>
#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace ambrel {

class CodecAsks;
class DownlinkController;

// 工具 → 编码下行…: a downlink composed as JSON and encoded by the device's codec
// (encodeDownlink), shown as bytes and port with the codec's warnings and errors and, when the
// codec can, decoded back; 发送 sends the bytes once as the send area's 发送 does. The send
// area itself does not change. Non-modal: the table goes on meanwhile.
// 发送 sends only what the last 编码 made for the device, gateway, data, codec and port shown:
// any change of them, and any 编码 that fails, takes it back until a new 编码 succeeds.
class DownlinkComposer : public QDialog {
    Q_OBJECT

public:
    static constexpr int kMaxDataBytes = 64 * 1024;

    DownlinkComposer(CodecAsks& codecs, DownlinkController& downlinks, QWidget* owner);
    ~DownlinkComposer() override;

    // Fills the device and gateway (from the table's current row), and the codec's examples.
    void start(const QString& devEui, const QString& gatewayEui);

private:
    // What a successful 编码 made, and what it was made for.
    struct Draft {
        std::string devEui;
        std::string gatewayEui;
        QString data;
        CodecRule rule;
        std::string bytes;
        int port = 0;
    };
    enum class Tone { Neutral, Good, Bad };

    void findCodec();
    void showExamples(const CodecPackage& package);
    void encode();
    void showDraft(const DownlinkEncoding& encoding, Draft draft);
    void send();
    // Something the draft was made for changed: it cannot be sent any more.
    void forgetDraft();
    void showRadio();
    void say(const QString& text, Tone tone);
    std::string device() const;
    std::string gateway() const;

    CodecAsks& m_codecs;
    DownlinkController& m_downlinks;
    std::optional<CodecRule> m_rule; // the device's codec
    std::optional<Draft> m_draft;    // what 发送 sends
    QLineEdit* m_deviceEdit;
    QLineEdit* m_gatewayEdit;
    QLabel* m_codecLabel;
    QComboBox* m_examplesCombo;
    QPlainTextEdit* m_dataEdit;
    QPushButton* m_encodeButton;
    QPlainTextEdit* m_resultText;
    QSpinBox* m_portSpin; // the encoder's port, or the user's when it gives none
    QLabel* m_radioLabel;
    QLabel* m_problem;
    QPushButton* m_sendButton;
};

} // namespace ambrel
