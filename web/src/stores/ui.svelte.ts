// Whether the sidebar is shown, and a search-field focus asked for before the
// sidebar could take it; not persisted. Page script thread only.
export class UiStore {
  sidebarOpen = $state(true);
  // Set by `showSearch`, cleared by the sidebar once its field has the focus.
  searchFocusPending = $state(false);

  toggleSidebar(): void {
    this.sidebarOpen = !this.sidebarOpen;
  }

  /** Shows the sidebar if hidden and has its search field focused. */
  showSearch(): void {
    this.sidebarOpen = true;
    this.searchFocusPending = true;
  }
}
