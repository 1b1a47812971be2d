// A FileUi that answers from prepared values and records what it was asked.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/file_ui.h"

namespace bandix::test {

struct FakeUi : FileUi {
    std::optional<std::string> saveAnswer;      // path to return, nullopt: cancel
    std::optional<OpenChoice> openAnswer;
    std::vector<std::pair<std::string, int>> saveAsked;   // proposed name, type
    std::vector<int> openAsked;
    std::vector<std::pair<int, std::string>> messages;
    std::vector<int> selected;

    std::optional<std::string> chooseSaveFile(const std::string &proposed, int type) override {
        saveAsked.emplace_back(proposed, type);
        return saveAnswer;
    }
    std::optional<OpenChoice> chooseOpenFile(int type) override {
        openAsked.push_back(type);
        return openAnswer;
    }
    void showMessage(int number, const std::string &argument) override {
        messages.emplace_back(number, argument);
    }
    void selectCoding(int index) override { selected.push_back(index); }
};

} // namespace bandix::test
