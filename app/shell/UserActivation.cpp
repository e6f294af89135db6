/*
 * One flag and one time carry the token: a release after consume() revives nothing, and age
 * kLifetime still passes.
 */
#include "UserActivation.h"

namespace shell {

void UserActivation::pressed()
{
    pending_ = true;
    dated_ = clock_();
}

void UserActivation::released()
{
    if (pending_)
        dated_ = clock_();
}

bool UserActivation::consume()
{
    const bool alive = pending_ && clock_() - dated_ <= kLifetime;
    pending_ = false;
    return alive;
}

}  // namespace shell
