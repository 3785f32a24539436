#pragma once

#include "app/FilePicker.h"

#include <QDialog>
#include <string>

class QLineEdit;

namespace ambrel {

struct CertificatePaths {
    std::string caCert;
    std::string tlsCert;
    std::string tlsKey;
};

// The three paths a TLS connection uses: the CA certificate, the client certificate and its
// key, typed or chosen with "打开". Nothing is checked here; the next connect reads them.
class CertificateDialog : public QDialog {
    Q_OBJECT

public:
    CertificateDialog(const CertificatePaths& paths, FilePicker picker, QWidget* owner);

    CertificatePaths paths() const;

private:
    QLineEdit* addRow(const char* label, const std::string& path, const char* name,
                      const char* title, const char* filter);

    FilePicker m_picker;
    QWidget* m_owner;
    QLineEdit* caCert;
    QLineEdit* tlsCert;
    QLineEdit* tlsKey;
};

} // namespace ambrel
