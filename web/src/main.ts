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
  const opened = start?.document?.answer;
  if (opened) {
    prefetchImages(firstImageUrls(opened, frameOf(document, uiStore.sidebarOpen)));
    // The web view sends the image requests only once this task is over, so the page is
    // mounted in the next one and the images render meanwhile.
    setTimeout(() => mount(App, { target, props: { start } }), 0);
  } else {
    mount(App, { target, props: { start } });
  }
}
