// The page's start data: the settings and the document the page shows first,
// opened in the PDF worker while the web view starts. That document is the
// last file handed over at launch, or else the last file of the previous run:
// the one the page itself would open. The page lays it out in its first frame
// instead of asking for it.
#pragma once

#include <optional>
#include <string>

#include "shell/app.hpp"

namespace korvelin::app {

// The shell's page-data hook. Answers {"settings": .., "document": {"path":
// .., "answer": OpenDocumentResponse} or {"path": .., "error": ..}}, with no
// "document" when there is none to show or a file was handed over while it
// opened (the page then takes that one itself). The files the document stands
// for are taken off PendingOpenFiles only when the page gets it; otherwise the
// opened document is closed again.
void prepare_page_data(shell::AppHandle& app, shell::PageDataResponder responder);

}  // namespace korvelin::app
