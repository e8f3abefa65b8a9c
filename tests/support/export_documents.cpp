/*
 * Builds JSON documents and PDF bytes for tests from the arguments alone, with no shared state.
 * The exchange builders nest: a status holds channels, and a ready channel holds an artifact. One
 * PDF builder only gets the first bytes and the size right, while the other lays out text and
 * writes a complete file. The export builder wraps whatever bytes it is given, without checking
 * that they suit the format.
 */
#include "tests/support/export_documents.h"

#include <QCryptographicHash>

#include <algorithm>

namespace np::test {

nlohmann::ordered_json exportWorkspaceJson(const std::string &status)
{
    return {
        {"noteId", "note_2b9c"},
        {"patientId", "patient_51d0"},
        {"encounterId", "encounter_88e1"},
        {"organizationId", "org_clinic-3"},
        {"noteVersion", 4},
        {"revisionId", "rev_0004"},
        {"contentFingerprint", "c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00"},
        {"status", status},
        {"profileId", "progress_note"},
        {"profileVersion", "2026.1"},
    };
}

nlohmann::ordered_json exchangeArtifactJson(const std::string &generationId)
{
    return {{"generationId", generationId},
            {"inputFingerprint", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}};
}

nlohmann::ordered_json exchangeChannelJson(const std::string &state, const std::string &reasonCode)
{
    // Starting with every key in place keeps the key set and order the same for all states, and
    // the branches below fill at most one. "preparing", like an unknown state, leaves the three
    // nulls, and reasonCode is used only for "unavailable".
    nlohmann::ordered_json channel = {
        {"state", state}, {"artifact", nullptr}, {"retry", nullptr}, {"reasonCode", nullptr}};
    if (state == "ready")
        channel["artifact"] = exchangeArtifactJson();
    else if (state == "retry_available")
        channel["retry"] = {{"failedJobId", "job_41"}};
    else if (state == "unavailable")
        channel["reasonCode"] = reasonCode;
    return channel;
}

nlohmann::ordered_json exchangeStatusJson(const nlohmann::ordered_json &workspace)
{
    return {
        {"schemaVersion", "canonical-note-exchange-status-v1"},
        {"workspace", workspace},
        {"channels", {{"fhir", exchangeChannelJson("ready")}, {"ccda", exchangeChannelJson("preparing")}}}};
}

nlohmann::ordered_json exchangeRetryJson(const std::string &kind, const nlohmann::ordered_json &workspace,
                                         bool replayed)
{
    return {{"schemaVersion", "canonical-note-exchange-retry-v1"},
            {"workspace", workspace},
            {"kind", kind},
            {"queued", true},
            {"replayed", replayed}};
}

QByteArray pdfBytes(qsizetype size)
{
    // The header overwrites five filler bytes instead of being added, so the length stays as
    // asked: size 8 gives "%PDF-777".
    QByteArray bytes(size, '7');
    bytes.replace(0, 5, "%PDF-");
    return bytes;
}

namespace {

QByteArray pdfString(const QString &line)
{
    QByteArray text;
    for (const QChar c : line) {
        const char byte = c.unicode() < 0x100 ? char(c.unicode()) : '?';
        if (byte == '(' || byte == ')' || byte == '\\')
            text += '\\';
        text += byte;
    }
    return text;
}

} // namespace

// Works in three passes: wrap the lines, build every object in memory, then write them out while
// noting their offsets. An object's number is its index in the list plus one, so the order of
// appending fixes all the references between them.
QByteArray textPdfBytes(const QStringList &lines)
{
    constexpr int wrapAt = 90;
    constexpr int linesPerPage = 50;
    QStringList wrapped;
    for (const QString &line : lines) {
        QString rest = line;
        // The body runs at least once, so an empty entry still gives a blank line.
        do {
            int cut =
                rest.size() <= wrapAt ? int(rest.size()) : int(rest.lastIndexOf(QLatin1Char(' '), wrapAt));
            // No space in reach gives -1, and a lone leading space gives 0, which would never
            // shorten the rest. Both fall back to a hard cut: a 200-character word becomes pieces
            // of 90, 90 and 20.
            if (cut <= 0)
                cut = std::min(int(rest.size()), wrapAt);
            wrapped << rest.left(cut);
            rest = rest.mid(cut).trimmed();
        } while (!rest.isEmpty());
    }
    // With no lines at all, one blank line still makes a page.
    if (wrapped.isEmpty())
        wrapped << QString();

    // Objects: 1 catalog, 2 page tree, 3 font, then a page and its content
    // stream for each page.
    QList<QByteArray> objects;
    QByteArray kids;
    // Rounds up: 120 lines give (120 + 49) / 50 = 3 pages.
    const qsizetype pages = (wrapped.size() + linesPerPage - 1) / linesPerPage;
    // The empty second entry holds the page tree's place, so that the font is object 3. Its text
    // has to wait until the page numbers are known.
    objects << "<< /Type /Catalog /Pages 2 0 R >>" << QByteArray()
            << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    for (qsizetype page = 0; page < pages; ++page) {
        // The first page is object 4 with its content in 5, the next 6 and 7, and so on.
        const qsizetype number = objects.size() + 1;
        kids += QByteArray::number(number) + " 0 R ";
        // Baselines start at 740 and drop 14 per line, so the fiftieth sits at 740 - 49 * 14 = 54,
        // still on the page. Raising linesPerPage much would run text off the bottom.
        QByteArray stream = "BT /F1 11 Tf 14 TL 72 740 Td\n";
        for (const QString &line : wrapped.mid(page * linesPerPage, linesPerPage))
            stream += "(" + pdfString(line) + ") Tj T*\n";
        stream += "ET";
        objects
            << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
               "/Contents "
                   + QByteArray::number(number + 1) + " 0 R >>";
        objects << "<< /Length " + QByteArray::number(stream.size()) + " >>\nstream\n" + stream
                       + "\nendstream";
    }
    // Two pages give "/Kids [4 0 R 6 0 R] /Count 2".
    objects[1] = "<< /Type /Pages /Kids [" + kids.trimmed() + "] /Count " + QByteArray::number(pages) + " >>";

    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it points at the first digit of its "N 0 obj"
        // line.
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // The count includes entry 0, the head of the free list. Each entry must be exactly 20 bytes,
    // hence the ten-digit padding and the space before the newline.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
           + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

nlohmann::ordered_json noteExportJson(const std::string &format, const QByteArray &content,
                                      const nlohmann::ordered_json &workspace,
                                      const std::optional<nlohmann::ordered_json> &artifact,
                                      std::optional<bool> includeIdentifiers)
{
    // Stays in force for "txt" and "preview", and for an unknown format too.
    std::string mimeType = "text/plain";
    if (format == "pdf")
        mimeType = "application/pdf";
    else if (format == "fhir")
        mimeType = "application/fhir+json";
    else if (format == "ccda")
        mimeType = "application/xml";
    nlohmann::ordered_json json = {
        {"schemaVersion", "canonical-note-export-v1"},
        {"workspace", workspace},
        {"format", format},
        {"mimeType", mimeType},
    };
    if (artifact)
        json["artifact"] = *artifact;
    // Tests whether a value was given, not what it is, so an explicit false is still written.
    if (includeIdentifiers)
        json["includeIdentifiers"] = *includeIdentifiers;
    json["contentBase64"] = content.toBase64().toStdString();
    // The hash covers the raw content, not its base64 text.
    json["contentSha256"] =
        QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex().toStdString();
    return json;
}

} // namespace np::test
