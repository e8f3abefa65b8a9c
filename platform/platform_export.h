/*
 * Exports marked classes while NP_PLATFORM_BUILD is defined, otherwise imports them.
 */
#pragma once

#include <QtGlobal>

#if defined(NP_PLATFORM_BUILD)
#define NP_PLATFORM_EXPORT Q_DECL_EXPORT
#else
#define NP_PLATFORM_EXPORT Q_DECL_IMPORT
#endif
