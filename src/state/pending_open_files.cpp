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

}  // namespace korvelin::state
