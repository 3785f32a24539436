#pragma once

#include "core/Time.h"
#include "messages/DecodedPayload.h"

#include <QDialog>
#include <cstdint>
#include <optional>
#include <string>

class QLabel;
class QPlainTextEdit;
class QTreeWidget;

namespace ambrel {

// 帧详情: one frame as a protocol analyser shows it. Every field of its body in body order
// (every gateway's reception, unknown keys too), with what each known field means beside it:
// the payload as hex and text, the time on air of the transmission; the payload as a hex dump;
// and what the payload codec made of it. Copies one value, or the whole frame as JSON.
class FrameDetailsWindow : public QDialog {
    Q_OBJECT

public:
    explicit FrameDetailsWindow(QWidget* owner);

    struct Frame {
        std::int64_t index = 0;
        WallSeconds received{};
        std::string body;
    };
    void showFrame(const Frame& frame);
    // "正在解码…" until the codec answers; none: no codec for the frame.
    void showDecoding();
    void showDecoded(const std::optional<DecodedPayload>& decoded);
    void showNothing();

    // The frame with its decoded payload, as copied.
    std::string frameJson() const;

private:
    void buildTree(const std::string& body);
    void copyValue();
    void copyFrame();

    std::optional<Frame> m_frame;
    std::optional<DecodedPayload> m_decoded;
    QLabel* m_title;
    QTreeWidget* m_tree;
    QPlainTextEdit* m_hexDump;
    QPlainTextEdit* m_decodedText;
};

} // namespace ambrel
