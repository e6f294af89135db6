/*
 * Registers the interface type; slots an implementer leaves unset stay null, so callers test them
 * first.
 */
#include "ApplicationDelegate.h"

G_DEFINE_INTERFACE(PlatformApplicationDelegate, platform_application_delegate, G_TYPE_OBJECT)

static void platform_application_delegate_default_init(PlatformApplicationDelegateInterface*)
{
}
