#pragma once
// The tray icon over libayatana-appindicator3 (a StatusNotifier item; without a StatusNotifier
// host the library falls back to the XEmbed tray).

#include <functional>
#include <memory>
#include <string>

#include "domain/result.hpp"
#include "shell/tray_config.hpp"

namespace orbel::shell {

class GtkTray {
  public:
    using MenuHandler = std::function<void(const std::string& id)>;

    static Result<std::unique_ptr<GtkTray>> create(const TrayConfig& config, MenuHandler on_menu);
    ~GtkTray();
    GtkTray(const GtkTray&) = delete;
    GtkTray& operator=(const GtkTray&) = delete;

  private:
    GtkTray() = default;
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace orbel::shell
