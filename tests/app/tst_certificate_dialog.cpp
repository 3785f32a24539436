/*
 * Drives the certificate dialog through its widgets and checks which paths end up in the window's
 * config. A handler stored in the `BoxAnswerer` acts on the dialog, so it has to be set before the
 * click or call that opens it. The checks that follow rely on the dialog having been answered by
 * the time that call returns. The last test carries the typed paths on into a real TLS connection
 * to a local broker.
 */
#include "support/MessageBoxes.h"
#include "support/TestBroker.h"
#include "support/WindowFixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace ambrel {
namespace {

using ambrel::testing::BoxAnswerer;
using ambrel::testing::TestCertificates;
using ambrel::testing::Window;

// Fills the certificate dialog when it opens, then presses one of its buttons.
void answerDialog(BoxAnswerer& answerer, std::vector<QString> typed, const char* button,
                  std::vector<QString>* shown = nullptr) {
    // The handler runs after this function has returned, so it copies the texts and the button
    // name. `shown` is copied only as a pointer: the caller's vector must still exist when the
    // dialog opens.
    answerer.onDialog = [typed, button, shown](QWidget* dialog) {
        const char* fields[] = {"caCert", "tlsCert", "tlsKey"};
        for (int i = 0; i < 3; ++i) {
            auto* field = dialog->findChild<QLineEdit*>(fields[i]);
            // Read before the field is overwritten, so `shown` gets what the dialog opened with.
            if (shown != nullptr) {
                shown->push_back(field->text());
            }
            // An empty string clears its field, while a list shorter than three leaves the
            // remaining fields as they were.
            if (i < static_cast<int>(typed.size())) {
                field->setText(typed[static_cast<std::size_t>(i)]);
            }
        }
        dialog->findChild<QPushButton*>(button)->click();
    };
}

TEST(CertificateDialog, EditsThePathsOfTheSettingsOnlyOnConfirm) {
    BoxAnswerer answerer;
    Window w(R"({"ca_cert":"/c/ca.crt","tls_cert":"/c/client.crt","tls_key":"/c/client.key"})",
             true);
    w.get<QCheckBox>("ssl")->click();
    std::vector<QString> shown;
    answerDialog(answerer, {"/x/ca.crt", "", ""}, "cancelPB", &shown);
    w.get<QPushButton>("caConf")->click();
    EXPECT_EQ(shown, (std::vector<QString>{"/c/ca.crt", "/c/client.crt", "/c/client.key"}));
    EXPECT_EQ(w.window->config().CACert, "/c/ca.crt");

    // The leading space must survive, as paths are not trimmed, and the two empty fields must
    // replace the paths loaded earlier.
    answerDialog(answerer, {" /x/ca.crt", "", ""}, "acceptPB");
    w.get<QPushButton>("caConf")->click();
    EXPECT_EQ(w.window->config().CACert, " /x/ca.crt");
    EXPECT_EQ(w.window->config().TLSCert, "");
    EXPECT_EQ(w.window->config().TLSKey, "");
    EXPECT_TRUE(answerer.boxes.empty());
}

TEST(CertificateDialog, HasItsLayoutAndOpensTheFileDialogOfEachRow) {
    std::vector<std::pair<QString, QString>> asked;
    TeskMainWindow window({1920, 1080}, std::make_shared<const PasswordStore>("Ambrel-test"),
                          [&](QWidget*, const QString& title, const QString& filter) {
                              asked.emplace_back(title, filter);
                              // The request is recorded first, so the size is 2 during the second
                              // one. Its empty answer leaves the client certificate's field empty,
                              // while the first and third get "/chosen.crt".
                              return asked.size() == 2 ? QString() : QString("/chosen.crt");
                          });
    BoxAnswerer answerer;
    std::vector<QString> fields;
    answerer.onDialog = [&](QWidget* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "配置");
        EXPECT_EQ(dialog->minimumSize(), QSize(400, 200));
        QStringList labels;
        for (const QLabel* label : dialog->findChildren<QLabel*>()) {
            labels << label->text();
        }
        EXPECT_EQ(labels, QStringList({"CA证书:", "客户端证书:", "客户端证书秘钥:"}));
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == "打开") {
                button->click();
            }
        }
        // Read while the dialog is still open, before Enter confirms it.
        for (const char* name : {"caCert", "tlsCert", "tlsKey"}) {
            fields.push_back(dialog->findChild<QLineEdit*>(name)->text());
        }
        QTest::keyClick(dialog->findChild<QLineEdit*>("tlsKey"), Qt::Key_Return);
    };
    window.Config();
    EXPECT_EQ(asked, (std::vector<std::pair<QString, QString>>{
                         {"请选择CA证书", "CA证书 (*.crt);;所有文件 (*.*)"},
                         {"请选择客户端证书", "客户端证书 (*.crt);;所有文件 (*.*)"},
                         {"请选择客户端证书秘钥", "客户端证书秘钥 (*.key);;所有文件 (*.*)"}}));
    EXPECT_EQ(fields, (std::vector<QString>{"/chosen.crt", "", "/chosen.crt"}));
    EXPECT_EQ(window.config().TLSKey, "/chosen.crt"); // Enter acts as "确定"
}

TEST(CertificateDialog, PathsSetThroughTheDialogServeTheNextTlsConnect) {
    const TestCertificates& c = TestCertificates::get();
    // The broker insists on a client certificate, so the CA path alone would not be enough to
    // connect.
    testing::TestBroker broker({.tls = true, .requireClientCertificate = true});
    BoxAnswerer answerer;
    Window w;
    w.get<QLineEdit>("host")->setText("localhost");
    w.get<QDoubleSpinBox>("port")->setValue(broker.port());
    w.get<QCheckBox>("ssl")->click();
    answerDialog(answerer,
                 {QString::fromStdString(c.caCert), QString::fromStdString(c.clientCert),
                  QString::fromStdString(c.clientKey)},
                 "acceptPB");
    w.get<QPushButton>("caConf")->click();
    w.get<QPushButton>("connect")->click();
    // The connection completes some time after the click, so the enabled button is awaited.
    EXPECT_TRUE(
        BoxAnswerer::waitFor([&] { return w.get<QPushButton>("disconnect")->isEnabled(); }));
    EXPECT_TRUE(answerer.boxes.empty());
}

} // namespace
} // namespace ambrel
