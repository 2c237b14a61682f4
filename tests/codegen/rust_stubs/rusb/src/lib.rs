//! The rusb 0.9 names the generated Rust samples call, with their
//! signatures; bodies do nothing. Only `cargo check` builds against it.
use std::fmt;
use std::marker::PhantomData;
use std::time::Duration;

#[derive(Debug)]
pub enum Error {
    Timeout,
}

impl fmt::Display for Error {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "{self:?}")
    }
}

impl std::error::Error for Error {}

pub type Result<T> = std::result::Result<T, Error>;

pub trait UsbContext {}

pub struct GlobalContext;

impl UsbContext for GlobalContext {}

pub struct DeviceHandle<T: UsbContext> {
    context: PhantomData<T>,
}

pub fn open_device_with_vid_pid(_vendor_id: u16, _product_id: u16) -> Option<DeviceHandle<GlobalContext>> {
    None
}

impl<T: UsbContext> DeviceHandle<T> {
    pub fn set_auto_detach_kernel_driver(&mut self, _auto_detach: bool) -> Result<()> {
        Ok(())
    }
    pub fn claim_interface(&mut self, _iface: u8) -> Result<()> {
        Ok(())
    }
    pub fn release_interface(&mut self, _iface: u8) -> Result<()> {
        Ok(())
    }
    pub fn read_control(&self, _request_type: u8, _request: u8, _value: u16, _index: u16, _buf: &mut [u8],
                        _timeout: Duration) -> Result<usize> {
        Ok(0)
    }
    pub fn write_control(&self, _request_type: u8, _request: u8, _value: u16, _index: u16, buf: &[u8],
                         _timeout: Duration) -> Result<usize> {
        Ok(buf.len())
    }
    pub fn read_interrupt(&self, _endpoint: u8, _buf: &mut [u8], _timeout: Duration) -> Result<usize> {
        Ok(0)
    }
    pub fn write_interrupt(&self, _endpoint: u8, buf: &[u8], _timeout: Duration) -> Result<usize> {
        Ok(buf.len())
    }
    pub fn read_bulk(&self, _endpoint: u8, _buf: &mut [u8], _timeout: Duration) -> Result<usize> {
        Ok(0)
    }
    pub fn write_bulk(&self, _endpoint: u8, buf: &[u8], _timeout: Duration) -> Result<usize> {
        Ok(buf.len())
    }
}
