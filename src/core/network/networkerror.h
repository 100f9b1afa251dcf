#pragma once

#include <QString>

namespace mirabold::core::network {

// The user-readable text for a network error code in Qt's numbering; codes
// without a text of their own give "Undefined network error".
QString errorMessage(int code);

} // namespace mirabold::core::network
