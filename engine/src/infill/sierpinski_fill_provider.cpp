// SierpinskiFillProvider: chooses the square and depth of the cross-fill curve for a model and owns it.
#include "infill/sierpinski_fill_provider.h"

#include "utils/logoutput.h"

#include <algorithm>
#include <stdexcept>

namespace plyra
{

// Lays a square over a model's XY extent, picks the tree depth from the wanted line distance and
// builds one uniform-density curve over that square. Constructors and factories share one argument
// check: a constructor throws the refusal, while a factory logs it and returns null. That check
// calls the square choice itself to learn the depth, so it must first rule out a line distance of
// 0 or less, for which the square choice throws.
SierpinskiFillProvider::SierpinskiFillProvider(const AABB3D& model_box, coord_t min_line_distance, coord_t line_width)
    : fill_depth(0)
{
    const std::string reason = refusalReason(model_box, min_line_distance, line_width);
    if (! reason.empty())
    {
        throw std::invalid_argument("cross infill: " + reason);
    }
    const FillSquare square = chooseFillSquare(model_box, min_line_distance);
    fill_depth = square.depth;
    fill_box = square.box;
    // A width of 400 and a distance of 2000 give a density of 0.2; both are cast first because
    // integer division would give 0.
    density_provider = std::make_unique<UniformDensityProvider>(static_cast<float>(line_width) / static_cast<float>(min_line_distance));
    fill.emplace(*density_provider, fill_box, fill_depth, line_width, true);
}

// The delegated constructor runs first, so refused arguments throw before the image warning is
// logged.
SierpinskiFillProvider::SierpinskiFillProvider(const AABB3D& model_box, coord_t min_line_distance, coord_t line_width, const std::string& image_filename)
    : SierpinskiFillProvider(model_box, min_line_distance, line_width)
{
    // Density images cannot be read here; saying so beats silently printing
    // a model whose image-driven infill comes out uniform.
    logWarning("Cross infill density image '%s' is not supported; using uniform density.\n", image_filename.c_str());
}

std::unique_ptr<SierpinskiFillProvider> SierpinskiFillProvider::create(const AABB3D& model_box, coord_t min_line_distance, coord_t line_width)
{
    // Tested before construction, since the constructor would turn the same refusal into an
    // exception.
    const std::string reason = refusalReason(model_box, min_line_distance, line_width);
    if (! reason.empty())
    {
        logError("No cross infill: %s.\n", reason.c_str());
        return nullptr;
    }
    return std::make_unique<SierpinskiFillProvider>(model_box, min_line_distance, line_width);
}

std::unique_ptr<SierpinskiFillProvider> SierpinskiFillProvider::create(const AABB3D& model_box, coord_t min_line_distance, coord_t line_width, const std::string& image_filename)
{
    const std::string reason = refusalReason(model_box, min_line_distance, line_width);
    if (! reason.empty())
    {
        logError("No cross infill: %s.\n", reason.c_str());
        return nullptr;
    }
    return std::make_unique<SierpinskiFillProvider>(model_box, min_line_distance, line_width, image_filename);
}

SierpinskiFillProvider::FillSquare SierpinskiFillProvider::chooseFillSquare(const AABB3D& model_box, coord_t min_line_distance)
{
    if (min_line_distance <= 0)
    {
        // Doubling a size of 0 never reaches the extent.
        throw std::invalid_argument("cross infill: the minimum line distance must be above 0");
    }
    const coord_t extent = std::max(model_box.max.x - model_box.min.x, model_box.max.y - model_box.min.y);
    coord_t size = min_line_distance;
    int depth = 0;
    // With a distance of 1000 and an extent of 5000 the size goes 1000, 2000, 4000, 8000 and the
    // depth reaches 6. An extent no larger than the distance leaves the depth at 0.
    while (size < extent)
    {
        size *= 2;
        depth += 2;
    }
    const float reduced = static_cast<float>(size) * 0.70710677f;
    // One level less shrinks the side by √½. In the example 8000 becomes 5656, which still covers
    // 5000, so the depth drops to 5. Depth 0 is left out, as it would become -1.
    if (depth > 0 && reduced >= static_cast<float>(extent))
    {
        size = static_cast<coord_t>(reduced);
        depth -= 1;
    }
    const IntPoint centre((model_box.min.x + model_box.max.x) / 2, (model_box.min.y + model_box.max.y) / 2);
    const coord_t half = size / 2;
    return FillSquare{ AABB(centre - IntPoint(half, half), centre + IntPoint(half, half)), depth };
}

std::string SierpinskiFillProvider::refusalReason(const AABB3D& model_box, coord_t min_line_distance, coord_t line_width)
{
    if (min_line_distance <= 0)
    {
        return "the infill line distance " + std::to_string(min_line_distance) + " microns is not above 0";
    }
    if (line_width <= 0)
    {
        return "the infill line width " + std::to_string(line_width) + " microns is not above 0";
    }
    // Only the square is computed here, not the tree, so a depth that is too large is refused
    // before memory is spent on it.
    const int depth = chooseFillSquare(model_box, min_line_distance).depth;
    if (depth > max_fill_depth)
    {
        return "the infill line distance " + std::to_string(min_line_distance) + " microns is too fine for a model " + std::to_string(std::max(model_box.max.x - model_box.min.x, model_box.max.y - model_box.min.y))
             + " microns wide (a curve of depth " + std::to_string(depth) + ", at most " + std::to_string(max_fill_depth) + ")";
    }
    return "";
}

} // namespace plyra
