/*
 * Supplies the scrubber's regular expressions as one ordered table of name, source text, flags and
 * optional category. The scrubber looks up the cue and context expressions by name, and takes the
 * entries with a category as detectors in table order. Cue expressions find where an identity
 * statement ends, helpers anchored with ^ are tried on what follows it, and those anchored with $
 * on the end of a text. A renamed entry therefore needs the same change in the scrubber, and a
 * moved detector changes what the later ones see.
 */
#include "app/transient/transient_safe_harbor_patterns.h"

#include "foundation/ecma_pattern.h"

namespace np {

namespace {
// Titles match in this case only: "Dr." can open a cue and "dr." cannot.
constexpr unsigned kCase = EcmaPattern::NoFlags;
// The detectors that spell their letters as [A-Z] rely on this flag to take lower case as well.
constexpr unsigned kIgnoreCase = EcmaPattern::IgnoreCase;
// Property classes such as \p{Lu} need this flag in ECMAScript, and it makes a surrogate pair
// count as one character.
constexpr unsigned kUnicode = EcmaPattern::Unicode;
} // namespace

// "’" is U+2019 throughout; "'" is U+0027.
const std::vector<TransientSafeHarborPatternSource> &transientSafeHarborPatternSources()
{
    // Both cue expressions run on over the spaces and separator after the words, so a match ends
    // where the name has to start: in "My name is Jane" it covers 0 to 11, and the scrubber
    // compares a name's start with that 11. Detector order decides the category where two could
    // match. "MRN 123456789" fits ssn first and becomes "MRN [REDACTED_SSN]", after which
    // medicalRecordNumber finds no letter or digit following MRN and leaves it alone.
    static const std::vector<TransientSafeHarborPatternSource> sources = {
        // Identity statements and their markers.
        {"identityCue",
         u"\\b(?:(?:patient(?:['\u2019]s)?\\s+name\\s+is|(?:my|their|his|her)\\s+name\\s+is|patient\\s+named)"
         u"(?=\\s|[:=]|$)\\s*(?:[:=]\\s*)?|(?:patient(?:['\u2019]s)?|my|their|his|her)\\s+name\\s*[:=]\\s*)",
         kIgnoreCase, nullptr},
        {"titleCue", u"\\b(?:Dr|Mr|Mrs|Ms)\\.(?=\\s|[:=]|$)\\s*(?:[:=]\\s*)?", kCase, nullptr},
        {"titleNameCandidate",
         u"^[\\p{Lu}\\p{Lt}][\\p{L}\\p{M}]*(?:['\u2019\\p{Pd}][\\p{L}\\p{M}]+)*(?![\\p{L}\\p{M}\\p{N}\\p{Cf}'"
         u"\u2019\\p{Pd}])",
         kUnicode, nullptr},
        {"capitalizedTitleComplement", u"^[\\p{Lu}\\p{Lt}]", kUnicode, nullptr},
        {"identityMarker", u"^\\[REDACTED_(?:NAME|PHI|PROTECTED_HEALTH_INFORMATION)\\]", kCase, nullptr},
        {"allIdentityMarkers", u"\\[REDACTED_(?:NAME|PHI|PROTECTED_HEALTH_INFORMATION)\\]", kCase, nullptr},
        {"nameCharacter", u"[\\p{L}\\p{M}\\p{N}\\p{Pd}\\p{Cf}'\u2019]", kUnicode, nullptr},
        {"trailingLabel", u"\\b(?:patient(?:['\u2019]s)?|my|their|his|her)\\s+name\\s*[:=]\\s*$", kIgnoreCase,
         nullptr},
        {"trailingTitle", u"\\b(?:Dr|Mr|Mrs|Ms)\\.\\s*$", kCase, nullptr},
        {"titleOnly", u"^(?:Dr|Mr|Mrs|Ms)\\.$", kCase, nullptr},
        {"labelOnly", u"^(?:patient(?:['\u2019]s)?|my|their|his|her)\\s+name\\s*[:=]$", kIgnoreCase, nullptr},
        // Context helpers: a label's separator, a lone possessive, a name still owed.
        {"labelSeparator", u"\\s*[:=]$", kCase, nullptr},
        {"lonePossessive", u"^(?:patient(?:['\u2019]s)?(?:\\s+name)?|(?:my|their|his|her)(?:\\s+name)?)$",
         kIgnoreCase, nullptr},
        {"incompleteName", u"\\bname\\s*$", kIgnoreCase, nullptr},
        // The Safe Harbor detectors, in the order they run.
        {"email", u"\\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,}\\b", kIgnoreCase, "EMAIL"},
        {"url", u"\\b(?:https?://|www\\.)\\S+", kIgnoreCase, "URL"},
        {"ipAddress", u"\\b(?:(?:25[0-5]|2[0-4]\\d|1?\\d?\\d)\\.){3}(?:25[0-5]|2[0-4]\\d|1?\\d?\\d)\\b",
         kCase, "IP_ADDRESS"},
        {"ssn", u"\\b\\d{3}[- ]?\\d{2}[- ]?\\d{4}\\b", kCase, "SSN"},
        {"phone",
         u"(?<!\\d)(?:\\+?1[ .-]?)?(?:\\(\\d{3}\\)|\\d{3})[ .-]\\d{3}[ .-]\\d{4}(?:\\s*(?:x|ext\\.?)[ "
         u"]*\\d{1,6})?(?!\\d)",
         kIgnoreCase, "PHONE"},
        {"numericDate", u"\\b(?:0?[1-9]|1[0-2])[/-](?:0?[1-9]|[12]\\d|3[01])(?:[/-](?:19|20)?\\d{2})?\\b",
         kCase, "DATE"},
        {"spelledDate",
         u"\\b(?:January|February|March|April|May|June|July|August|September|October|November|December)\\s+"
         u"(?:[12]?\\d|3[01])(?:st|nd|rd|th)?(?:,?\\s+(?:19|20)\\d{2})?\\b",
         kIgnoreCase, "DATE"},
        {"ageOver89", u"\\b(?:9\\d|1[01]\\d|12\\d)(?:\\s*[- ]?years?[- ]old|\\s*y/?o)\\b", kIgnoreCase,
         "AGE_OVER_89"},
        {"zipCode", u"\\b\\d{5}(?:-\\d{4})?\\b", kCase, "ZIP_CODE"},
        {"address",
         u"\\b\\d{1,6}\\s+(?:[A-Z0-9.-]+\\s+){0,5}(?:Street|St|Avenue|Ave|Road|Rd|Boulevard|Blvd|Lane|Ln|"
         u"Drive|Dr|Court|"
         u"Ct|Circle|Cir|Parkway|Pkwy|Highway|Hwy|Way)\\b\\.?",
         kIgnoreCase, "ADDRESS"},
        {"geography",
         u"\\b(?:city|county|precinct|district|neighbou?rhood|parish|borough|address|zip(?: "
         u"code)?)\\s*(?:is|:|=)\\s*"
         u"[A-Z0-9][^.!?\\r\\n]{0,79}",
         kIgnoreCase, "GEOGRAPHY"},
        {"medicalRecordNumber",
         u"\\b(?:MRN|medical record(?: number)?|record "
         u"number)\\s*(?:is|:|#|=)?\\s*[A-Z0-9][A-Z0-9-]{3,30}\\b",
         kIgnoreCase, "MEDICAL_RECORD_NUMBER"},
        {"accountOrPlanId",
         u"\\b(?:(?:account|member|subscriber|policy|certificate|license)\\s+(?:number|no\\.?|id)|health\\s+"
         u"plan(?:\\s+"
         u"beneficiary)?\\s+(?:number|no\\.?|id))\\s*(?:is|:|#|=)?\\s*[A-Z0-9][A-Z0-9./-]{3,30}\\b",
         kIgnoreCase, "ACCOUNT_OR_PLAN_ID"},
        {"deviceOrVehicleId",
         u"\\b(?:vehicle\\s+(?:identification\\s+number|identifier|id|license\\s+plate|plate|serial\\s+"
         u"number|number|no\\.?)"
         u"|device\\s+(?:identifier|id|serial\\s+number|number|no\\.?)|implant\\s+(?:identifier|id|serial\\s+"
         u"number|"
         u"number|no\\.?)|serial\\s+(?:number|no\\.?))\\s*(?:is|:|#|=)?\\s*[A-Z0-9][A-Z0-9./-]{3,40}\\b",
         kIgnoreCase, "DEVICE_OR_VEHICLE_ID"},
        {"otherUniqueIdentifier",
         u"\\b(?:unique(?:\\s+identifying)?\\s+(?:number|characteristic|code|identifier|id)|DICOM\\s+UID)\\s*"
         u"(?:is|:|#|=)?"
         u"\\s*[A-Z0-9][A-Z0-9.-]{3,80}\\b",
         kIgnoreCase, "OTHER_UNIQUE_IDENTIFIER"},
        {"biometricIdentifier",
         u"\\b(?:fingerprint|voiceprint|retinal scan|iris scan|facial "
         u"geometry)\\s*(?:id|identifier|hash|template)?\\s*"
         u"(?:is|:|=)?\\s*[A-Z0-9-]{4,}\\b",
         kIgnoreCase, "BIOMETRIC_IDENTIFIER"},
    };
    // The list is a function static and its texts are literals, so callers may keep the reference
    // and the pointers in it while the program runs.
    return sources;
}

} // namespace np
