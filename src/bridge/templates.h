// The product's template folders in the editor's Templates tree: one each for effects,
// generators and titles, named after the product.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tw::bridge {

// <Templates root>/Edit/<Titles|Generators|Effects>/Tarnwick Corvel for a kind word ("titles",
// "generators", anything else is effects). The root is the `resolve_templates_path` setting when
// it is an absolute path, else <Fusion support folder>/Templates; none without either.
std::optional<std::filesystem::path> davinci_template_dirs(std::string_view kind);

// Removes the three folders with everything inside, ignoring every failure.
void remove_product_templates();

}  // namespace tw::bridge
