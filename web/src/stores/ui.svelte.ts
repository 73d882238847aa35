// Whether the sidebar is shown; not persisted. Page script thread only.
export class UiStore {
  sidebarOpen = $state(true);

  toggleSidebar(): void {
    this.sidebarOpen = !this.sidebarOpen;
  }
}
