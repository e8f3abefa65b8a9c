#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace np {

struct ClinicianSignaturePreferences;
struct SignedSignatureAppearance;

// What a signature preview shows: either the signature the clinician is about
// to apply (their current preferences) or the one a signed note froze. It
// holds copies of the texts, never the records, so a preview keeps showing
// what it was given until it is given something else.
class SignaturePreviewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The image alone, for a place that already names the signer; only a
    // signed note's preview honours it.
    Q_PROPERTY(bool imageOnly READ imageOnly WRITE setImageOnly NOTIFY changed)
    Q_PROPERTY(bool showsHeading READ showsHeading NOTIFY changed)
    Q_PROPERTY(QString heading READ heading NOTIFY changed)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY changed)
    // A data URL of the image bytes; empty when they do not decode.
    Q_PROPERTY(QUrl imageSource READ imageSource NOTIFY changed)
    Q_PROPERTY(bool imageDecodable READ imageDecodable NOTIFY changed)
    Q_PROPERTY(int imageBoxHeight READ imageBoxHeight NOTIFY changed)
    Q_PROPERTY(QString imageAccessibleName READ imageAccessibleName NOTIFY changed)
    Q_PROPERTY(QString imageUnavailableText READ imageUnavailableText NOTIFY changed)
    Q_PROPERTY(bool showsIdentity READ showsIdentity NOTIFY changed)
    Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
    // Empty when the signature has none.
    Q_PROPERTY(QString credentials READ credentials NOTIFY changed)
    Q_PROPERTY(QString noImageText READ noImageText NOTIFY changed)

public:
    explicit SignaturePreviewModel(QObject *parent = nullptr);

    void showPreferences(const ClinicianSignaturePreferences &preferences);
    void showSignedAppearance(const SignedSignatureAppearance &appearance);

    bool imageOnly() const { return m_imageOnly; }
    void setImageOnly(bool imageOnly);

    bool isSignedPreview() const { return m_signed; }
    bool showsHeading() const { return !hidesIdentity(); }
    QString heading() const;
    bool hasImage() const { return m_image.has_value(); }
    QUrl imageSource() const;
    bool imageDecodable() const { return m_imageDecodable; }
    int imageBoxHeight() const { return m_signed ? 120 : 100; }
    QString imageAccessibleName() const;
    QString imageUnavailableText() const;
    bool showsIdentity() const { return !hidesIdentity(); }
    QString displayName() const { return m_displayName; }
    QString credentials() const { return m_credentials; }
    // The notice of a signature about to be applied without an image; a
    // signed note without one shows nothing in its place.
    QString noImageText() const;

signals:
    void changed();

private:
    bool hidesIdentity() const { return m_signed && m_imageOnly; }
    void setImage(const std::optional<QByteArray> &bytes);

    bool m_signed = false;
    bool m_imageOnly = false;
    QString m_displayName;
    QString m_credentials;
    std::optional<QByteArray> m_image;
    bool m_imageDecodable = false;
};

} // namespace np
