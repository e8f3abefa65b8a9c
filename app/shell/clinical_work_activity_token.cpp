/*
 * Keeps the object entered in the clinical work registry while it is active, starting at
 * construction because m_active begins as true.
 */
#include "app/shell/clinical_work_activity_token.h"

#include "app/identity/auth_service.h"

namespace np {

ClinicalWorkActivityToken::ClinicalWorkActivityToken(QObject *parent)
    : QObject(parent)
{
    ClinicalWorkActivityRegistry::enter(this);
}

ClinicalWorkActivityToken::~ClinicalWorkActivityToken()
{
    ClinicalWorkActivityRegistry::leave(this);
}

void ClinicalWorkActivityToken::setActive(bool active)
{
    // Setting true on a fresh token must not enter it a second time.
    if (active == m_active)
        return;
    m_active = active;
    if (m_active)
        ClinicalWorkActivityRegistry::enter(this);
    else
        ClinicalWorkActivityRegistry::leave(this);
    emit activeChanged();
}

} // namespace np
