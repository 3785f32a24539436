#pragma once

#include "codecs/CodecPackage.h"

#include <QDialog>
#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace ambrel {

class CodecAsks;
class DownlinkController;

// 工具 → 编码下行…: a downlink composed as JSON and encoded by the device's codec
// (encodeDownlink), shown as bytes and port with the codec's warnings and errors and, when the
// codec can, decoded back; 发送 sends the bytes once as the send area's 发送 does. The send
// area itself does not change. Non-modal: the table goes on meanwhile.
class DownlinkComposer : public QDialog {
    Q_OBJECT

public:
    static constexpr int kMaxDataBytes = 64 * 1024;

    DownlinkComposer(CodecAsks& codecs, DownlinkController& downlinks, QWidget* owner);
    ~DownlinkComposer() override;

    // Fills the device and gateway (from the table's current row), and the codec's examples.
    void start(const QString& devEui, const QString& gatewayEui);

private:
    void findCodec();
    void showExamples(const CodecPackage& package);
    void encode();
    void showDraft(const DownlinkEncoding& draft);
    void send();
    void dataEdited();
    void showRadio();

    CodecAsks& m_codecs;
    DownlinkController& m_downlinks;
    std::optional<CodecRule> m_rule;    // the device's codec
    std::optional<std::string> m_bytes; // of the data as last encoded, when it encoded
    int m_port = 0;
    QLineEdit* m_deviceEdit;
    QLineEdit* m_gatewayEdit;
    QLabel* m_codecLabel;
    QComboBox* m_examplesCombo;
    QPlainTextEdit* m_dataEdit;
    QPushButton* m_encodeButton;
    QPlainTextEdit* m_resultText;
    QLabel* m_radioLabel;
    QLabel* m_problem;
    QPushButton* m_sendButton;
};

} // namespace ambrel
