// Whether the sidebar is shown, and a search-field focus asked for before the
// sidebar could take it; not persisted. Page script thread only.
export class UiStore {
  sidebarOpen = $state(true);
  // Set by `showSearch`, cleared by the sidebar once its field has the focus.
  searchFocusPending = $state(false);
  // The document shown at start stays hidden until its first page image is in, or for a
  // moment at most: its page boxes and their image then reach the screen in one frame.
  firstPictureHeld = $state(false);
  private heldTimer: ReturnType<typeof setTimeout> | undefined;

  holdFirstPicture(ms: number): void {
    this.firstPictureHeld = true;
    this.heldTimer = setTimeout(() => this.firstPictureIn(), ms);
  }

  firstPictureIn(): void {
    if (!this.firstPictureHeld) return;
    clearTimeout(this.heldTimer);
    this.firstPictureHeld = false;
  }

  toggleSidebar(): void {
    this.sidebarOpen = !this.sidebarOpen;
  }

  /** Shows the sidebar if hidden and has its search field focused. */
  showSearch(): void {
    this.sidebarOpen = true;
    this.searchFocusPending = true;
  }
}
