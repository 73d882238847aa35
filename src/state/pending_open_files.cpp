/*
 * Queues the paths to open under Locked. append moves paths onto the end, take swaps the whole
 * list out, and take_if_last clears the list only when its newest entry matches the one given.
 */
#include "state/pending_open_files.hpp"

#include <iterator>
#include <utility>

namespace korvelin::state {

void PendingOpenFiles::append(std::vector<std::string> paths) {
    auto list = files.lock();
    list->insert(list->end(), std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
}

std::vector<std::string> PendingOpenFiles::take() {
    auto list = files.lock();
    return std::exchange(*list, {});
}

bool PendingOpenFiles::take_if_last(const std::optional<std::string>& last) {
    auto list = files.lock();
    if (last ? list->empty() || list->back() != *last : !list->empty()) return false;
    list->clear();
    return true;
}

}  // namespace korvelin::state
