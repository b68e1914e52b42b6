// Sample data of the component gallery: nothing here reaches the service.

// The shell's own sections, so the mock-ups show the real navigation.
export { SECTIONS as NAVIGATION, MORE, CREDITS } from '../widgets/shell.js';

export const APPS = ['Radio Vida Nueva', 'Iglesia Central TV'];
export const USER = 'Marta Soto';
export const BALANCE = 'Saldo: $12.500';

export const VIDEOS = [
  { id: 'a', title: 'Culto de domingo: la esperanza que no falla', meta: '1:24:10 · 16 mar 2025', duration: '1:24:10', status: 'ready', tone: 0 },
  { id: 'b', title: 'Estudio bíblico: Romanos 8', meta: '48:32 · 13 mar 2025', duration: '48:32', status: 'processing', tone: 1 },
  { id: 'c', title: 'Conectados, programa juvenil', meta: '32:05 · 22 mar 2025', duration: '32:05', status: 'scheduled', tone: 2 },
  { id: 'd', title: 'Noche de alabanza en vivo', meta: '1:02:47 · 2 mar 2025', duration: '1:02:47', status: 'hidden', tone: 0 },
];

/** Fourteen days of minutes watched. */
export const DAYS = [120, 96, 140, 180, 160, 210, 340, 150, 130, 170, 190, 220, 260, 410];
