// Panels that answer from a script the test wrote beforehand, and keep what each panel was asked to
// show. Installed as the shared panels for their lifetime. Header only: no display needed.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "Panels.h"

namespace apptest {

class ScriptedPanels final : public platform::Panels {
public:
    // A panel as it was asked for: open (file or folder) or save.
    struct Asked {
        bool save = false;
        platform::OpenPanelOptions open;
        platform::SavePanelOptions saveOptions;
    };

    ScriptedPanels() { platform::Panels::setShared(this); }
    ~ScriptedPanels() override { platform::Panels::setShared(nullptr); }

    // The next panel, of either kind, chooses these paths (a save panel the first); in order.
    void choose(std::vector<std::string> paths) { answers_.emplace_back(std::move(paths)); }
    void cancel() { answers_.emplace_back(std::nullopt); }

    const std::vector<Asked>& asked() const { return asked_; }
    // Answers written but not used.
    size_t unanswered() const { return answers_.size(); }

    std::optional<std::vector<std::string>> runOpenPanel(const platform::OpenPanelOptions& options) override
    {
        asked_.push_back({false, options, {}});
        return next();
    }

    std::optional<std::string> runSavePanel(const platform::SavePanelOptions& options) override
    {
        asked_.push_back({true, {}, options});
        std::optional<std::vector<std::string>> chosen = next();
        if (!chosen || chosen->empty())
            return std::nullopt;
        return chosen->front();
    }

    std::string defaultSavePrompt() const override { return kSavePrompt; }

    static constexpr const char* kSavePrompt = "Save (scripted)";

private:
    // A panel nobody scripted is cancelled.
    std::optional<std::vector<std::string>> next()
    {
        if (answers_.empty())
            return std::nullopt;
        std::optional<std::vector<std::string>> answer = std::move(answers_.front());
        answers_.pop_front();
        return answer;
    }

    std::deque<std::optional<std::vector<std::string>>> answers_;
    std::vector<Asked> asked_;
};

}  // namespace apptest
