#pragma once

namespace mirabold::core {

// Where a transfer's files go. A transfer owns its context.
class IContext
{
public:
    IContext() = default;
    virtual ~IContext() = default;

protected:
    IContext(const IContext &) = default;
    IContext &operator=(const IContext &) = default;
};

} // namespace mirabold::core
