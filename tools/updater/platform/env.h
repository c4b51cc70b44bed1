// The process environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qu::env {

// The variable's value; nullopt when it is not set.
std::optional<std::string> Get(std::string_view name);

// Every "NAME=value" entry of the process environment, in its order.
std::vector<std::string> All();

}  // namespace qu::env
