#pragma once

namespace mirabold::core {
class ProxySettings;
}

namespace mirabold::core::network {

// Makes the given settings, or without any those of the configuration, the
// proxy of every request of the process. The settings are not kept.
void applyProxySettings(const ProxySettings *settings = nullptr);

} // namespace mirabold::core::network
