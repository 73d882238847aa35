// Entry of the page: loads the stylesheet and mounts the root component.
import { mount } from 'svelte';
import './styles/global.css';
import { takeStartData } from './bridge';
import App from './components/App.svelte';
import { uiStore } from './stores';
import { firstImageUrls, frameOf, prefetchImages } from './viewer/firstImages';

const target = document.getElementById('app');
if (target) {
  const start = takeStartData();
  // The first images of the document served with the page render while the page mounts.
  const opened = start?.document?.answer;
  if (opened) prefetchImages(firstImageUrls(opened, frameOf(document, uiStore.sidebarOpen)));
  mount(App, { target, props: { start } });
}
