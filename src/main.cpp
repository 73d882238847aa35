// The executable's entry: everything happens in run(), which never returns.
#include "app/run.hpp"

int main() { korvelin::app::run(); }
