/*
 * Feeds a signature preview from current preferences or from a signed note's frozen appearance.
 * Both show methods copy the texts, pass the image bytes through setImage and only then emit
 * changed, so a view rereading its properties finds one consistent signature. The m_signed flag
 * they set chooses the wording, and together with m_imageOnly decides whether the identity is
 * hidden.
 */
#include "app/workspace/signature_preview_model.h"

#include "app/workspace/clinician_signature_preferences.h"
#include "app/workspace/signed_signature_appearance.h"

#include <QImage>

namespace np {

SignaturePreviewModel::SignaturePreviewModel(QObject *parent)
    : QObject(parent)
{
}

void SignaturePreviewModel::showPreferences(const ClinicianSignaturePreferences &preferences)
{
    m_signed = false;
    m_displayName = preferences.shownDisplayName();
    m_credentials = preferences.credentials.value_or(QString());
    setImage(preferences.image ? std::optional<QByteArray>(preferences.image->bytes) : std::nullopt);
    emit changed();
}

void SignaturePreviewModel::showSignedAppearance(const SignedSignatureAppearance &appearance)
{
    m_signed = true;
    m_displayName = appearance.displayName;
    m_credentials = appearance.credentials.value_or(QString());
    setImage(appearance.image ? std::optional<QByteArray>(appearance.image->bytes) : std::nullopt);
    emit changed();
}

void SignaturePreviewModel::setImageOnly(bool imageOnly)
{
    // The mode outlives a change of signature: neither show method resets it.
    if (imageOnly == m_imageOnly)
        return;
    m_imageOnly = imageOnly;
    emit changed();
}

void SignaturePreviewModel::setImage(const std::optional<QByteArray> &bytes)
{
    // Kept even when it does not decode, so hasImage stays true and the view can tell a broken
    // image from none.
    m_image = bytes;
    // The digest proved the bytes are the server's, not that they are a
    // picture: decode once here rather than let the view find out.
    m_imageDecodable = bytes && !QImage::fromData(*bytes).isNull();
}

QString SignaturePreviewModel::heading() const
{
    return m_signed ? tr("Signed by") : tr("Signature");
}

QUrl SignaturePreviewModel::imageSource() const
{
    if (!m_image || !m_imageDecodable)
        return {};
    return QUrl(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(m_image->toBase64()));
}

QString SignaturePreviewModel::imageAccessibleName() const
{
    return m_signed ? tr("Signature image captured when this note was signed")
                    : tr("Signature image to be used when signing");
}

QString SignaturePreviewModel::imageUnavailableText() const
{
    return m_signed ? tr("Signed signature image preview unavailable.")
                    : tr("Signature image preview unavailable.");
}

QString SignaturePreviewModel::noImageText() const
{
    // An undecodable image still counts as an image here, so this notice stays empty for it.
    return m_signed || m_image ? QString() : tr("No signature image");
}

} // namespace np
