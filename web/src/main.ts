// Entry of the page: loads the stylesheet and mounts the root component.
import { mount } from 'svelte';
import './styles/global.css';
import App from './components/App.svelte';

const target = document.getElementById('app');
if (target) mount(App, { target });
