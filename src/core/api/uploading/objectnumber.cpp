/*
 * Counts up in a function static, so numbers restart with each run.
 */
#include "objectnumber.h"

namespace mirabold::core::api::uploading {

int nextObjectNumber()
{
    static int counter = 0;
    return ++counter;
}

} // namespace mirabold::core::api::uploading
