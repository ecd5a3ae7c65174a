#include "app/wheel_state.hpp"

#include <sys/stat.h>

#include "domain/catalogue.hpp"
#include "domain/wheel_geometry.hpp"
#include "engine/tools/list.hpp"

namespace orbel {

namespace {

std::vector<WheelItem> items_for_mode(const std::vector<std::filesystem::path>& files,
                                      WheelMode mode) {
    switch (mode) {
        case WheelMode::convert:
            return wheel_items_from_formats(applicable_formats(files));
        case WheelMode::tools:
            return list_tools(files);
        case WheelMode::actions:
            return action_items();
    }
    return {};
}

// The size the file system reports for the first file, whatever its kind (a folder has one
// too, which std::filesystem::file_size refuses to give); empty when there is no file or
// stat fails. stat never opens the file, so a FIFO cannot block here.
std::string first_file_size_label(const std::vector<std::filesystem::path>& files) {
    if (files.empty())
        return "";
    struct stat status {};
    if (::stat(files.front().c_str(), &status) != 0 || status.st_size < 0)
        return "";
    return wheel_size_label(static_cast<std::uintmax_t>(status.st_size));
}

}  // namespace

void set_wheel_mode(AppCore& core, WheelMode mode) {
    core.wheel.wheel_items = conversion_targets(items_for_mode(core.files, mode), core.files, mode);
    core.wheel.wheel_mode = mode;
    core.wheel.wheel_page_index = 0;
    layout_wheel_page(core.wheel);
}

WheelRender build_wheel_render(const AppCore& core) {
    WheelRender render;
    render.items = core.wheel.page_items;
    render.all_count = core.wheel.wheel_items.size();
    render.page = core.wheel.wheel_page_index;
    render.page_count = wheel_page_count(render.all_count);
    render.selected = core.wheel.hover;
    render.mode = core.wheel.wheel_mode;
    render.file_label = wheel_file_label(core.files);
    render.size_label = first_file_size_label(core.files);
    render.solid = core.config.solid_style;
    render.appeared = true;
    return render;
}

}  // namespace orbel
