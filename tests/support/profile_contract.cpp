/*
 * Serves a patient's profile document over a fake HTTP backend and lets tests read or replace what
 * is stored. Construction fills a map, keyed by patient id, with four demo documents of
 * deliberately different shapes; installing then registers a GET and a PATCH handler that work on
 * that same map. Both handlers check the bearer token first and the patient second, and PATCH
 * checks the body last. An accepted PATCH body is logged per patient and becomes the stored
 * document, so the next GET returns it. A patient counts as known through either this map or the
 * optional patients contract.
 */
#include "tests/support/profile_contract.h"

#include "tests/support/contract_backend.h"
#include "tests/support/patients_contract.h"

namespace np::test {

namespace {

using Json = nlohmann::ordered_json;

// The placeholder name has to match the one the handlers pass to pathParameter(), and both routes
// share this template.
const QString kProfilePath = QStringLiteral("/api/v2/patients/{patientId}/profile");

// These three are identifiers compared as whole strings, not addresses to fetch. A changed scheme
// or trailing slash makes the entry a different one to a client that looks it up.
const char kSsnSystem[] = "http://hl7.org/fhir/sid/us-ssn";
const char kBirthSexUrl[] = "http://hl7.org/fhir/us/core/StructureDefinition/us-core-birthsex";
const char kGenderIdentityUrl[] = "http://hl7.org/fhir/StructureDefinition/patient-genderIdentity";

// Each inner pair starts with a string, so the JSON library turns the outer braces into an object
// rather than an array. The arguments must not be null, because they are read as C strings. The
// email is present but empty, which differs from a missing key.
Json guardian(const char *first, const char *last, const char *relationship, const char *phone)
{
    return {{"role", "guardian"},
            {"first_name", first},
            {"last_name", last},
            {"relationship_code", relationship},
            {"legal_guardian", true},
            {"phone", phone},
            {"email", ""}};
}

// Keeps all four keys even when there is nothing to say: the POLST entry, for example, passes ""
// and still gets a "note" key.
Json directive(const char *type, const char *status, const char *note)
{
    return {{"type", type}, {"status", status}, {"document_url", ""}, {"note", note}};
}

} // namespace

// The patients contract may be null; then just the profiles stored here decide which patients
// exist. Installing can't happen in this constructor, since shared_from_this() works only once a
// shared_ptr owns the object.
ProfileContract::ProfileContract(std::shared_ptr<const PatientsContract> patients)
    : m_patients(std::move(patients))
{
    putProfile(QStringLiteral("patient-1"), flatDemoProfile());
    putProfile(QStringLiteral("patient-2"), fhirDemoProfile());
    putProfile(QStringLiteral("patient-3"), profileDemoProfile());
    putProfile(QStringLiteral("patient-4"), shortDemoProfile());
}

// The flat shape: snake_case keys at the top level and plural lists such as "names" and
// "telecoms". The name's "suffix" and the second coverage's "group_number" are explicit nulls, so
// a client meets null as well as absent values. Lists of objects are wrapped in Json::array() so
// that a single entry still yields a list.
Json ProfileContract::flatDemoProfile()
{
    return {
        {"resourceType", "Patient"},
        {"mrn", "NP-0001"},
        {"birth_date", "1961-04-12"},
        {"gender", "female"},
        {"sex_assigned_at_birth", "F"},
        {"gender_identity", "Woman"},
        {"pronouns", "she/her"},
        {"ssn", "123-45-6789"},
        {"marital_status", "M"},
        {"preferred_language_code", "English"},
        {"occupation", "Teacher"},
        {"employer", "Springfield Schools"},
        {"education_level", "Master's degree"},
        {"religion", "None"},
        {"primary_care_provider", "Dr. Lane"},
        {"race", "White"},
        {"ethnicity", "Not Hispanic or Latino"},
        {"names", Json::array({{{"use", "official"},
                                {"family", "Example"},
                                {"given", "Ada"},
                                {"middle", "Grace"},
                                {"suffix", nullptr},
                                {"preferred", true},
                                {"preferred_display", "Addie"},
                                {"first_name", "Ada"}}})},
        {"addresses", Json::array({{{"use", "home"},
                                    {"type", "both"},
                                    {"address_line1", "12 Elm Street"},
                                    {"address_line2", "Apt 3"},
                                    {"city", "Springfield"},
                                    {"state", "IL"},
                                    {"zip_code", "62701"},
                                    {"country", "USA"}}})},
        {"telecoms",
         Json::array({{{"system", "phone"}, {"value", "555-0100"}, {"use", "mobile"}, {"rank", 1}},
                      {{"system", "phone"}, {"value", "555-0101"}, {"use", "home"}, {"rank", 2}},
                      {{"system", "email"}, {"value", "ada@example.test"}, {"use", "home"}, {"rank", 3}}})},
        {"contacts", Json::array({{{"role", "emergency"},
                                   {"relationship_code", "spouse"},
                                   {"first_name", "Sam"},
                                   {"last_name", "Example"},
                                   {"phone", "555-0199"},
                                   {"is_primary", true}}})},
        {"coverages", Json::array({{{"is_primary", true},
                                    {"payor_name", "Acme Health"},
                                    {"plan_name", "Standard Plan"},
                                    {"member_id", "ACM-1001"},
                                    {"group_number", "GRP-77"},
                                    {"subscriber_relationship", "self"}},
                                   {{"is_primary", false},
                                    {"payor_name", "Borough Mutual"},
                                    {"plan_name", "Secondary Plan"},
                                    {"member_id", "BM-2002"},
                                    {"group_number", nullptr},
                                    {"subscriber_relationship", "self"}}})},
        {"guardians", Json::array({guardian("Sam", "Example", "spouse", "555-0199")})},
        {"advance_directives", Json::array({directive("DNR", "active", "On file since 2024")})}};
}

// The FHIR-like shape, where order alone picks the wrong value. The "usual" name Benny precedes
// the "official" Benjamin Lee, the first identifier has another system and the value "ignored",
// and the contact's email comes before the phone. The birth date carries a UTC midnight, so
// converting it to a local time west of UTC would give 1984-09-29. There is no top-level "gender";
// birth sex and gender identity sit in extensions.
Json ProfileContract::fhirDemoProfile()
{
    return {{"resourceType", "Patient"},
            {"birth_date", "1984-09-30T00:00:00Z"},
            {"name", Json::array({{{"use", "usual"}, {"given", Json::array({"Benny"})}, {"family", "Sample"}},
                                  {{"use", "official"},
                                   {"family", "Sample"},
                                   {"given", Json::array({"Benjamin", "Lee"})},
                                   {"suffix", Json::array({"Jr."})}}})},
            {"telecom", Json::array({{{"system", "phone"}, {"value", "555-0200"}, {"use", "mobile"}},
                                     {{"system", "phone"}, {"value", "555-0201"}, {"use", "work"}},
                                     {{"system", "email"}, {"value", "ben@example.test"}}})},
            {"address", Json::array({{{"use", "home"},
                                      {"line", Json::array({"400 Oak Avenue"})},
                                      {"city", "Shelbyville"},
                                      {"state", "IL"},
                                      {"postalCode", "62565"},
                                      {"country", "USA"}}})},
            {"identifier", Json::array({{{"system", "urn:oid:2.16.840.1.113883.4.1"}, {"value", "ignored"}},
                                        {{"system", kSsnSystem}, {"value", "987-65-4321"}}})},
            {"maritalStatus", {{"coding", Json::array({{{"code", "S"}}})}}},
            {"communication",
             Json::array(
                 {{{"language", {{"coding", Json::array({{{"system", "urn:ietf:bcp:47"}, {"code", "es"}}})}}},
                   {"preferred", true}}})},
            {"extension", Json::array({{{"url", kBirthSexUrl}, {"valueCode", "M"}},
                                       {{"url", kGenderIdentityUrl}, {"valueString", "Man"}}})},
            {"contacts",
             Json::array({{{"name", {{"given", Json::array({"Rosa"})}, {"family", "Sample"}}},
                           {"telecom", Json::array({{{"system", "email"}, {"value", "rosa@example.test"}},
                                                    {{"system", "phone"}, {"value", "555-0299"}}})},
                           {"relationship", "mother"},
                           {"isEmergencyContact", true}}})},
            {"coverages", Json::array({{{"payor_name", "Civic Care"}, {"member_id", "CC-3003"}}})},
            {"guardians", Json::array({guardian("Rosa", "Sample", "parent", "555-0299")})},
            {"advance_directives", Json::array({directive("POLST", "active", ""),
                                                directive("LivingWill", "inactive", "Superseded")})}};
}

// Here the social details are nested under "_profile" with camelCase keys, and the guardians
// appear in its "contacts", told apart by their "role" of "guardian". The name uses "first_name"
// and "family_name" instead of "given" and "family".
Json ProfileContract::profileDemoProfile()
{
    return {{"resourceType", "Patient"},
            {"birth_date", "2001-01-05"},
            {"names", Json::array({{{"first_name", "Cleo"}, {"family_name", "Tester"}}})},
            {"_profile",
             {{"pronouns", "they/them"},
              {"occupation", "Student"},
              {"employer", "State University"},
              {"educationLevel", "Some college"},
              {"religion", "Buddhist"},
              {"primaryCareProvider", "Dr. Osei"},
              {"preferredLanguage", "French"},
              {"contacts", Json::array({guardian("Mira", "Tester", "parent", "555-0300"),
                                        guardian("Jon", "Tester", "parent", "555-0301")})},
              {"advanceDirectives", Json::array({directive("DNI", "active", "Discussed with family")})}}}};
}

// A sparse document: contact details, coverages, guardians and directives are missing altogether,
// not empty lists.
Json ProfileContract::shortDemoProfile()
{
    return {{"resourceType", "Patient"},
            {"mrn", "NP-0004"},
            {"birth_date", "1947-07-21"},
            {"gender", "male"},
            {"names", Json::array({{{"use", "official"}, {"family", "Archive"}, {"given", "Dev"}}})}};
}

// Needs the object to be owned by a shared_ptr already; otherwise shared_from_this() throws
// std::bad_weak_ptr.
void ProfileContract::install(ContractBackend &backend)
{
    // Each handler holds its own shared_ptr, so the contract outlives the caller's pointer for as
    // long as a handler exists.
    const auto self = shared_from_this();
    backend.route("GET", kProfilePath,
                  [self](const ContractRequest &request) { return self->getProfile(request); });
    backend.route("PATCH", kProfilePath,
                  [self](const ContractRequest &request) { return self->patchProfile(request); });
}

// Replaces any earlier document for the patient and makes an id known that the patients contract
// lacks. It adds nothing to the patch log.
void ProfileContract::putProfile(const QString &patientId, Json document)
{
    m_profiles.insert(patientId, std::move(document));
}

// Returns a copy, so a later PATCH doesn't alter it. A patient without a stored document gives
// nullopt here, whereas a GET for a known one answers an empty object.
std::optional<Json> ProfileContract::profile(const QString &patientId) const
{
    const auto it = m_profiles.constFind(patientId);
    if (it == m_profiles.constEnd())
        return std::nullopt;
    return *it;
}

// The null check must come before the call, as the patients contract is optional.
bool ProfileContract::knows(const QString &patientId) const
{
    return m_profiles.contains(patientId) || (m_patients && m_patients->patient(patientId));
}

ContractReply ProfileContract::getProfile(const ContractRequest &request) const
{
    // Runs before the lookup, so a request without a token gets 401 even for an unknown patient.
    // Whose token it is makes no difference here.
    if (!request.bearerToken())
        return ContractReply::error(401, "UNAUTHORIZED", "Not authenticated");
    const QString patientId = request.pathParameter("patientId");
    if (!knows(patientId))
        return ContractReply::error(404, "NOT_FOUND", "Patient not found");
    // A patient known just through the patients contract has no entry, and gets 200 with {} rather
    // than 404.
    return ContractReply::json(200, m_profiles.value(patientId, Json::object()));
}

// Stores the body as the whole new document, without merging. Sending {"mrn": "X"} for "patient-1"
// leaves a profile with that one key, so a client has to send back everything it wants kept.
ContractReply ProfileContract::patchProfile(const ContractRequest &request)
{
    if (!request.bearerToken())
        return ContractReply::error(401, "UNAUTHORIZED", "Not authenticated");
    const QString patientId = request.pathParameter("patientId");
    if (!knows(patientId))
        return ContractReply::error(404, "NOT_FOUND", "Patient not found");
    // Anything but a JSON object is refused before state changes, so a 400 leaves both the log and
    // the stored profile as they were.
    const std::optional<Json> body = request.objectBody();
    if (!body)
        return ContractReply::error(400, "VALIDATION_ERROR", "The profile must be a JSON object");
    // operator[] creates the patient's list on the first patch; later bodies follow in the order
    // received.
    m_patches[patientId].append(*body);
    m_profiles.insert(patientId, *body);
    return ContractReply::json(200, *body);
}

// Creates the contract through make_shared before installing it, the order install() depends on.
// The returned pointer refers to the same state the routes use, so a test's putProfile() shows in
// the next GET.
std::shared_ptr<ProfileContract> installProfileContract(ContractBackend &backend,
                                                        std::shared_ptr<const PatientsContract> patients)
{
    auto contract = std::make_shared<ProfileContract>(std::move(patients));
    contract->install(backend);
    return contract;
}

} // namespace np::test
